// The walk of a whole database before a change (isam/change_check.h).

#include "isam/change_check.h"

#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isam/failure.h"
#include "isam/format.h"
#include "isam/reader.h"
#include "isam/table.h"

namespace torvisam {
namespace {

// LMDB's own two databases: the free list and the main one, which names
// the others.
constexpr MDB_dbi kFreeDbi = 0;
constexpr MDB_dbi kMainDbi = 1;
// What the main database holds for each named database (LMDB's MDB_db).
constexpr size_t kDbRecordLength = 48;

// Closes a cursor of the walk when it ends.
struct CursorCloser {
  MDB_cursor* cursor = nullptr;
  ~CursorCloser() {
    if (cursor != nullptr) mdb_cursor_close(cursor);
  }
};

// LMDB's page header: the page's number, its flags, and for the first page
// of a value too large for a leaf, the number of pages the value takes.
constexpr size_t kPageHeader = 16;
constexpr uint16_t kOverflowPage = 0x04;

// An LMDB page header as it lies: the page number, the flags at 10, and at
// 12 either a large value's page count or a page's free-space bounds.
struct PageHeader {
  uint64_t number = 0;
  uint16_t flags = 0;
  uint32_t count = 0;  // a large value's pages
  uint16_t lower = 0;  // free-space bounds of a branch or leaf page
  uint16_t upper = 0;
};

PageHeader ReadPageHeader(const char* header) {
  PageHeader read;
  std::memcpy(&read.number, header, sizeof read.number);
  std::memcpy(&read.flags, header + 10, sizeof read.flags);
  std::memcpy(&read.count, header + 12, sizeof read.count);
  std::memcpy(&read.lower, header + 12, sizeof read.lower);
  std::memcpy(&read.upper, header + 14, sizeof read.upper);
  return read;
}

// A value on pages of its own begins right after the header of the first:
// that header must say so and count the pages the value needs, since a
// writer that replaces the value frees the pages the header counts.
int CheckOverflow(TorvIsamTable& t, const std::string& name, const MDB_val& v) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(v.mv_data);
  const uint64_t offset = at - t.reach.begin;
  const uint64_t page_size = t.page_size;
  if (page_size == 0 || offset % page_size != kPageHeader) {
    // In a leaf: LMDB puts nothing of more than half a page there.
    if (v.mv_size > page_size / 2) return t.Damaged(name + " has a value too large for its page");
    return kOk;
  }
  const PageHeader first = ReadPageHeader(static_cast<const char*>(v.mv_data) - kPageHeader);
  const uint64_t needed = (kPageHeader + v.mv_size + page_size - 1) / page_size;
  if (first.number != offset / page_size || (first.flags & kOverflowPage) == 0 ||
      first.count != needed) {
    return t.Damaged(name + " has a value whose pages are damaged");
  }
  return kOk;
}

// The header of the leaf page that holds `key`, which LMDB trusts when a
// writer copies the page to change it (a free-space bound past the page
// makes it write past the copy): a leaf page numbered as it lies, its
// bounds inside the page, and at least one entry. `last` keeps the page
// checked last, so each page is checked once a walk.
int CheckLeaf(TorvIsamTable& t, const std::string& name, const MDB_val& key, uint64_t& last) {
  const uint64_t page_size = t.page_size;
  if (page_size == 0) return kOk;
  const uint64_t page = (reinterpret_cast<uintptr_t>(key.mv_data) - t.reach.begin) / page_size;
  if (page == last) return kOk;
  last = page;
  const PageHeader leaf =
      ReadPageHeader(reinterpret_cast<const char*>(t.reach.begin + page * page_size));
  constexpr uint16_t kLeafPage = 0x02;
  constexpr uint16_t kOtherKinds = 0x01 | kOverflowPage | 0x08 | 0x20 | 0x40;
  if (leaf.number != page || (leaf.flags & kLeafPage) == 0 || (leaf.flags & kOtherKinds) != 0 ||
      leaf.lower < kPageHeader + 2 || leaf.lower > leaf.upper || leaf.upper > page_size ||
      (leaf.lower - kPageHeader) % 2 != 0) {
    return t.Damaged(name + " has a damaged page (" + std::to_string(page) + ")");
  }
  return kOk;
}

// Calls visit(key, value) for every entry of `dbi`, each checked to lie
// inside the file, no more of them than the database holds.
template <class Visit>
int WalkEntries(TorvIsamTable& t, MDB_dbi dbi, const std::string& name, Visit visit) {
  CursorCloser closer;
  MDB_stat st{};
  int rc = 0;
  if (!t.Read([&] {
        rc = mdb_cursor_open(t.txn, dbi, &closer.cursor);
        if (rc == 0) rc = mdb_stat(t.txn, dbi, &st);
      })) {
    return t.Faulted();
  }
  if (rc != 0) return t.ReadFailed(rc, name);
  uint64_t left = std::min<uint64_t>(st.ms_entries, t.entries_bound) + 1;
  MDB_val k{0, nullptr};
  MDB_val v{0, nullptr};
  uint64_t last_leaf = ~uint64_t{0};
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    if (!t.Read([&] { rc = mdb_cursor_get(closer.cursor, &k, &v, op); })) return t.Faulted();
    if (rc == MDB_NOTFOUND) return kOk;
    if (rc != 0) return t.ReadFailed(rc, name);
    if (!t.InsideFile(k) || !t.InsideFile(v))
      return t.Damaged(name + " has an entry outside the file");
    if (const int code = CheckOverflow(t, name, v); code != kOk) return code;
    if (const int code = CheckLeaf(t, name, k, last_leaf); code != kOk) return code;
    if (--left == 0) {
      return t.Damaged("a walk along " + name + " met more entries than it holds (its pages loop)");
    }
    const int code = visit(k, v);
    if (code != kOk) return code;
  }
}

// Walks the selected order with the reader's own moves, retrieving each
// record (which checks every entry and the record it names); sets `count`.
int WalkSelected(TorvIsamTable& t, uint64_t& count) {
  std::vector<char> record(t.caller_length);
  count = 0;
  uint64_t last_leaf = ~uint64_t{0};
  int code = MoveFirst(&t);
  for (int at_end = 0; code == kOk;) {
    code = EndOfTable(&t, &at_end);
    if (code != kOk || at_end != 0) break;
    code = Retrieve(&t, record.data(), record.size());
    if (code == kOk) code = CheckLeaf(t, t.walking, t.current_key, last_leaf);
    if (code == kOk) code = MoveNext(&t);
    ++count;
  }
  return code;
}

// The records and every index of the table, each index as long as the
// records; the index names come from the meta database.
int WalkTable(TorvIsamTable& t) {
  uint64_t records = 0;
  int code = WalkSelected(t, records);
  if (code != kOk) return code;
  const std::string prefix = IndexKey(t.table, "");
  std::vector<std::string> indexes;
  code = WalkEntries(t, t.meta, kMetaDatabase, [&](const MDB_val& k, const MDB_val&) {
    const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (key.substr(0, prefix.size()) == prefix) indexes.emplace_back(key.substr(prefix.size()));
    return kOk;
  });
  for (size_t i = 0; code == kOk && i < indexes.size(); ++i) {
    code = SelectIndex(&t, indexes[i].c_str());
    uint64_t entries = 0;
    if (code == kOk) code = WalkSelected(t, entries);
    if (code == kOk && entries != records) {
      code = t.Damaged("index " + indexes[i] + " holds " + std::to_string(entries) +
                       " entries for " + std::to_string(records) + " records");
    }
  }
  return code;
}

// A record of the free list: a transaction's id, and the pages it freed
// as LMDB lists them (their count, then the numbers), each a page of the
// file other than the meta pages.
int CheckFreeEntry(TorvIsamTable& t, const MDB_val& k, const MDB_val& v, uint64_t pages) {
  const auto bad = [&](const std::string& why) { return t.Damaged("the free list " + why); };
  if (k.mv_size != sizeof(uint64_t)) return bad("has a key of the wrong length");
  if (v.mv_size < sizeof(uint64_t) || v.mv_size % sizeof(uint64_t) != 0) {
    return bad("has an entry of the wrong length");
  }
  const char* at = static_cast<const char*>(v.mv_data);
  uint64_t count = 0;
  std::memcpy(&count, at, sizeof count);
  if (count > v.mv_size / sizeof(uint64_t) - 1) return bad("counts more pages than it lists");
  for (uint64_t i = 1; i <= count; ++i) {
    uint64_t page = 0;
    std::memcpy(&page, at + i * sizeof page, sizeof page);
    if (page < 2 || page >= pages) return bad("names page " + std::to_string(page));
  }
  return kOk;
}

// The pages above the leaves, which no walk of the entries reads: a writer
// that changes anything below a branch page copies it by its free-space
// bounds (an upper bound past the page copies past the copy) and follows
// its children by number. From `root` down, each branch page numbered as
// it lies, its bounds and nodes inside the page, each child a page of the
// file; each leaf's header as CheckLeaf reads it; no deeper than LMDB's
// cursors reach. Sets `bad` to the first page that is not so.
struct TreeLevel {
  uint64_t page;
  uint32_t next;
  uint32_t count;
};

bool TreeHolds(const TorvIsamTable& t, uint64_t root, uint64_t& bad) {
  constexpr uint16_t kBranchPage = 0x01;
  constexpr uint16_t kLeafPage = 0x02;
  constexpr uint16_t kOtherKinds = kOverflowPage | 0x08 | 0x20 | 0x40;
  constexpr unsigned kMaxDepth = 32;
  constexpr size_t kNodeHeader = 8;
  const uint64_t page_size = t.page_size;
  const auto header = [&](uint64_t page) {
    return reinterpret_cast<const char*>(t.reach.begin + page * page_size);
  };
  // The page's header sound for its kind; 0 for neither kind.
  const auto kind = [&](uint64_t page) -> uint16_t {
    if (page < 2 || page >= t.pages) return 0;
    const PageHeader read = ReadPageHeader(header(page));
    const uint16_t of = read.flags & (kBranchPage | kLeafPage);
    if (read.number != page || (of != kBranchPage && of != kLeafPage) ||
        (read.flags & kOtherKinds) != 0 || read.lower < kPageHeader + 2 ||
        read.lower > read.upper || read.upper > page_size || (read.lower - kPageHeader) % 2 != 0) {
      return 0;
    }
    return of;
  };
  TreeLevel stack[kMaxDepth];
  unsigned depth = 0;
  uint64_t visited = 0;
  const auto enter = [&](uint64_t page) {
    bad = page;
    const uint16_t of = kind(page);
    if (of == 0 || ++visited > t.pages) return false;
    if (of == kLeafPage) return true;
    if (depth == kMaxDepth) return false;
    const PageHeader read = ReadPageHeader(header(page));
    stack[depth++] = {page, 0, static_cast<uint32_t>((read.lower - kPageHeader) / 2)};
    return true;
  };
  if (!enter(root)) return false;
  while (depth > 0) {
    TreeLevel& level = stack[depth - 1];
    if (level.next == level.count) {
      --depth;
      continue;
    }
    const char* at = header(level.page);
    const PageHeader read = ReadPageHeader(at);
    uint16_t offset = 0;
    std::memcpy(&offset, at + kPageHeader + 2 * size_t{level.next}, sizeof offset);
    ++level.next;
    uint16_t lo = 0, hi = 0, flags = 0, key_size = 0;
    if (offset < read.upper || offset + kNodeHeader > page_size) {
      bad = level.page;
      return false;
    }
    std::memcpy(&lo, at + offset, 2);
    std::memcpy(&hi, at + offset + 2, 2);
    std::memcpy(&flags, at + offset + 4, 2);
    std::memcpy(&key_size, at + offset + 6, 2);
    if (offset + kNodeHeader + key_size > page_size) {
      bad = level.page;
      return false;
    }
    if (!enter(lo | (uint64_t{hi} << 16) | (uint64_t{flags} << 32))) return false;
  }
  return true;
}

int CheckTree(TorvIsamTable& t, const std::string& name, uint64_t root) {
  constexpr uint64_t kNoPage = ~uint64_t{0};
  if (root == kNoPage || t.page_size == 0) return kOk;  // an empty database
  bool holds = true;
  uint64_t bad = 0;
  if (!t.Read([&] { holds = TreeHolds(t, root, bad); })) return t.Faulted();
  if (!holds) return t.Damaged(name + " has a damaged page (" + std::to_string(bad) + ")");
  return kOk;
}

// The roots of LMDB's own two databases, from the meta page the read
// transaction began on.
int CheckOwnTrees(TorvIsamTable& t) {
  constexpr size_t kTxnIdAt = kPageHeader + 128;
  constexpr size_t kFreeRootAt = kPageHeader + 24 + 40;
  constexpr size_t kMainRootAt = kPageHeader + 72 + 40;
  const uint64_t txn_id = mdb_txn_id(t.txn);
  for (uint64_t meta = 0; meta < 2; ++meta) {
    const char* at = reinterpret_cast<const char*>(t.reach.begin + meta * t.page_size);
    uint64_t id = 0, free_root = 0, main_root = 0;
    if (!t.Read([&] {
          std::memcpy(&id, at + kTxnIdAt, sizeof id);
          std::memcpy(&free_root, at + kFreeRootAt, sizeof free_root);
          std::memcpy(&main_root, at + kMainRootAt, sizeof main_root);
        })) {
      return t.Faulted();
    }
    if (id != txn_id) continue;
    if (const int code = CheckTree(t, "the free list", free_root); code != kOk) return code;
    return CheckTree(t, "the main database", main_root);
  }
  return kOk;
}

// LMDB's main database (each named database in it walked, but for the
// table's, which WalkTable read through the reader) and its free list;
// the pages above the leaves of every database.
int WalkDatabases(TorvIsamTable& t, uint64_t pages) {
  std::vector<std::string> names;
  std::vector<uint64_t> roots;
  int code = WalkEntries(t, kMainDbi, "the main database", [&](const MDB_val& k, const MDB_val& v) {
    if (v.mv_size != kDbRecordLength) return t.Damaged("the main database has a damaged entry");
    names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
    uint64_t root = 0;
    std::memcpy(&root, static_cast<const char*>(v.mv_data) + 40, sizeof root);  // md_root
    roots.push_back(root);
    return kOk;
  });
  if (code == kOk) code = CheckOwnTrees(t);
  for (size_t i = 0; code == kOk && i < names.size(); ++i) code = CheckTree(t, names[i], roots[i]);
  const std::string own = "idx:" + t.table + ":";
  for (size_t i = 0; code == kOk && i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == kMetaDatabase || name == RecordsName(t.table) || name.rfind(own, 0) == 0) continue;
    if (name.find('\0') != std::string::npos)
      return t.Damaged("the main database has a damaged name");
    MDB_dbi dbi = 0;
    unsigned flags = 0;
    int rc = 0;
    if (!t.Read([&] {
          rc = mdb_dbi_open(t.txn, name.c_str(), 0, &dbi);
          if (rc == 0) rc = mdb_dbi_flags(t.txn, dbi, &flags);
        })) {
      return t.Faulted();
    }
    if (rc != 0) return t.ReadFailed(rc, name);
    if ((flags & MDB_DUPSORT) != 0)
      return t.Damaged(name + " has the flags of another kind of database");
    code = WalkEntries(t, dbi, name, [](const MDB_val&, const MDB_val&) { return kOk; });
  }
  if (code != kOk) return code;
  return WalkEntries(t, kFreeDbi, "the free list", [&](const MDB_val& k, const MDB_val& v) {
    return CheckFreeEntry(t, k, v, pages);
  });
}

}  // namespace

namespace {

// Back to the records in insertion order, as the open leaves the table.
int ToRecords(TorvIsamTable& t) {
  t.indexed = false;
  t.index = IndexDef{};
  for (TorvIsamTable::Peek& p : t.peeks) {
    p.in_key = false;
    p.entry_offset = 0;
  }
  return t.SetCursor(t.records, "the records of " + t.table);
}

}  // namespace

int VerifyTable(TorvIsamTable* t) {
  last_error.clear();
  if (t == nullptr) return Fail(kIllegalFunctionCall, "verify_table: no table");
  if (t->damaged) return t->StillDamaged();
  // The walk starts from the records themselves, whichever index a reader
  // selected before: their pages are read by no index's walk.
  int code = ToRecords(*t);
  if (code == kOk) code = WalkTable(*t);
  if (code == kOk) code = WalkDatabases(*t, t->pages);
  if (code != kOk) return code;
  return ToRecords(*t);
}

int CheckBeforeChange(const char* database, const char* table, const uint8_t* description,
                      size_t description_length) {
  TorvIsamTable* opened = nullptr;
  const int code = OpenTable(database, table, description, description_length, &opened);
  if (code != kOk) return code;
  const std::unique_ptr<TorvIsamTable> t(opened);
  return VerifyTable(t.get());
}

}  // namespace torvisam
