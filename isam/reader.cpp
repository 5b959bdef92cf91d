// The reader of a TORVISAM database (the file format is in isam/format.h).
//
// A reader holds one read transaction and two cursors (the selected order,
// and the records an index entry names) for its whole life, so walking the
// table reads straight from the map; what a cursor stands on stays valid
// until the transaction ends, so it is kept rather than asked for again.
//
// A damaged file is met three ways: checks at the open (the meta pages,
// the file's length, the flags of each named database), checks on what a
// step hands back (inside the file, of the lengths the table's records
// have, no walk longer than its index), and the guard (isam/guard.h) around
// every LMDB call, for what LMDB trips over on a damaged page. Damage found
// after the open closes the table for good: every later call fails with
// kCollectionDamaged and the same words.

#include "isam/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/table.h"

using torvisam::Column;
using torvisam::Fail;
using torvisam::FromLmdb;
using torvisam::GetBigEndian;
using torvisam::Guarded;
using torvisam::IndexDef;
using torvisam::kCollectionDamaged;
using torvisam::kDatabaseNeedsRepair;
using torvisam::kIdLength;
using torvisam::kOk;
using torvisam::PutBigEndian;
using torvisam::Val;


namespace torvisam {
namespace {

// The meta pages LMDB starts from, as LMDB 0.9 lays them out: each page a
// 16-byte header (page number, pad, flags) and the meta record, the first
// at offset 0, the second one page size further. Their fields are trusted by
// LMDB as they stand (a page size of 0 divides by zero, a last page past
// the end of the file is read from the map), so they are checked first,
// with plain reads, before LMDB sees the file.
constexpr size_t kPageHeader = 16;
constexpr uint16_t kMetaPageFlag = 0x08;
constexpr uint32_t kLmdbMagic = 0xBEEFC0DE;
constexpr uint32_t kLmdbDataVersion = 1;
constexpr size_t kMetaLength = 136;  // magic .. txnid
constexpr size_t kPageSizeAt = 24;   // the free database's pad holds the page size
constexpr size_t kMainFlagsAt = 72 + 4;
constexpr size_t kMainDepthAt = 72 + 6;
constexpr size_t kMainRootAt = 72 + 40;
constexpr size_t kLastPageAt = 120;
constexpr size_t kTxnIdAt = 128;
constexpr uint64_t kNoPage = ~uint64_t{0};
// LMDB's cursors hold at most this many levels.
constexpr unsigned kMaxDepth = 32;
// The smallest entry a leaf page can hold: its pointer, the node header
// and a key byte.
constexpr uint64_t kSmallestEntry = 11;

template <class T>
T Field(const unsigned char* at) {
  T v;
  std::memcpy(&v, at, sizeof v);  // little-endian on every target we build for
  return v;
}

struct MetaPage {
  uint32_t page_size = 0;
  uint64_t last_page = 0;
  uint64_t txn_id = 0;
};

int ReadMetaPage(int fd, const std::string& path, uint64_t offset, MetaPage& meta) {
  unsigned char page[kPageHeader + kMetaLength];
  const auto bad = [&](const std::string& why) {
    return Fail(kDatabaseNeedsRepair,
                path + ": not a database, or its header is damaged (" + why + ")");
  };
  const ssize_t n = pread(fd, page, sizeof page, static_cast<off_t>(offset));
  if (n < 0) return FromLmdb(errno, path);
  if (static_cast<size_t>(n) != sizeof page) return bad("the file is too short");
  const unsigned char* m = page + kPageHeader;
  if ((Field<uint16_t>(page + 10) & kMetaPageFlag) == 0) return bad("no meta page");
  if (Field<uint32_t>(m) != kLmdbMagic) return bad("wrong magic number");
  if (Field<uint32_t>(m + 4) != kLmdbDataVersion) return bad("wrong format version");
  meta.page_size = Field<uint32_t>(m + kPageSizeAt);
  if (meta.page_size < 512 || meta.page_size > 65536 ||
      (meta.page_size & (meta.page_size - 1)) != 0) {
    return bad("page size " + std::to_string(meta.page_size));
  }
  meta.last_page = Field<uint64_t>(m + kLastPageAt);
  meta.txn_id = Field<uint64_t>(m + kTxnIdAt);
  if (meta.last_page < 1 || meta.last_page >= (uint64_t{1} << 48)) {
    return bad("last page " + std::to_string(meta.last_page));
  }
  const uint16_t main_flags = Field<uint16_t>(m + kMainFlagsAt);
  const uint16_t main_depth = Field<uint16_t>(m + kMainDepthAt);
  const uint64_t main_root = Field<uint64_t>(m + kMainRootAt);
  if (main_flags != 0) return bad("main database flags " + std::to_string(main_flags));
  if (main_depth > kMaxDepth) return bad("main database depth " + std::to_string(main_depth));
  if (main_root != kNoPage && (main_root < 2 || main_root > meta.last_page)) {
    return bad("main database root page " + std::to_string(main_root));
  }
  return kOk;
}

// Checks both meta pages of `path`, whichever LMDB then picks. Sets the
// file's size, page size and number of pages in use, and what fstat says.
int CheckMetaPages(const std::string& path, uint64_t& file_size, uint32_t& page_size,
                   uint64_t& pages, struct stat& st) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FromLmdb(errno, path);
  MetaPage first, second;
  int code = ReadMetaPage(fd, path, 0, first);
  if (code == kOk) code = ReadMetaPage(fd, path, first.page_size, second);
  // The length after the meta pages: a change in place writes its pages
  // before the meta page that counts them.
  if (code == kOk && fstat(fd, &st) != 0) code = FromLmdb(errno, path);
  close(fd);
  if (code != kOk) return code;
  if (first.page_size != second.page_size) {
    return Fail(kDatabaseNeedsRepair, path + ": its two meta pages differ in page size");
  }
  file_size = static_cast<uint64_t>(st.st_size);
  page_size = first.page_size;
  pages = std::max(first.last_page, second.last_page) + 1;
  // LMDB would read the pages past the end from the map (SIGBUS).
  const uint64_t needed = pages * page_size;
  if (file_size < needed) {
    return Fail(kDatabaseNeedsRepair, path + ": truncated or damaged, " +
                                          std::to_string(file_size) +
                                          " bytes where its pages need " + std::to_string(needed));
  }
  return kOk;
}

// One try of the open: the meta pages checked, the environment opened and
// its map found, the read transaction begun. kBusy when a change committed
// meanwhile made the file outgrow the map.
constexpr int kBusy = -1;

int TryOpenForReading(const char* path, TorvIsamTable& t) {
  uint64_t file_size = 0;
  uint32_t page_size = 0;
  uint64_t pages = 0;
  struct stat file;
  int code = CheckMetaPages(path, file_size, page_size, pages, file);
  if (code != kOk) return code;
  // A map a little longer than the file, so that a damaged page that sends
  // LMDB past the end of the file meets the map's SIGBUS (guard.h); with
  // room for what a change in place may add while we open.
  const uint64_t map_size = MapSizeFor(file_size + file_size / 4 + (uint64_t{16} << 20));
  {
    std::lock_guard<std::mutex> lock(MapsLock());
    const std::vector<Mapping> before = CurrentMappings();
    code = OpenEnv(path, MDB_RDONLY, map_size, &t.env);
    if (code == kPermissionDenied) {
      // The lock file cannot be made or opened on read-only storage; nothing
      // writes a database we read, so go without it.
      code = OpenEnv(path, MDB_RDONLY | MDB_NOLOCK, map_size, &t.env);
    }
    if (code != kOk) return code;
    if (!FindNewMap(before, file.st_dev, file.st_ino, map_size, t.reach)) {
      return Fail(kInternalError,
                  std::string(path) + ": the map of the file is not among the process's mappings");
    }
  }
  mdb_env_set_assert(t.env, OnLmdbAssert);
  InstallFaultHandler();
  int rc = 0;
  if (!Guarded(t.reach, [&] { rc = mdb_txn_begin(t.env, nullptr, MDB_RDONLY, &t.txn); })) {
    return Fail(kCollectionDamaged, t.path + ": " + LastFault());
  }
  if (rc == MDB_MAP_RESIZED) return kBusy;
  if (rc != 0) return FromLmdb(rc, path);
  // The transaction reads the last change committed when it began, which
  // may be newer than the meta pages checked above: check them again, and
  // take the file's length now, which holds every page of that change.
  code = CheckMetaPages(path, file_size, page_size, pages, file);
  if (code != kOk) return code;
  t.file_end = t.reach.begin + std::min(file_size, t.reach.end - t.reach.begin);
  t.entries_bound = pages * (page_size / kSmallestEntry);
  return kOk;
}

int OpenForReading(const char* path, TorvIsamTable& t) {
  for (int attempt = 0;; ++attempt) {
    const int code = TryOpenForReading(path, t);
    if (code != kBusy) return code;
    t.Release();
    if (attempt == 3) return Fail(kDeviceIoError, std::string(path) + ": grew too fast to open");
  }
}

// Looks up the table in an open reader: kTableNotFound when the file holds
// no such table (or no tables at all).
int FindTable(TorvIsamTable& t, std::string& description) {
  const auto missing = [&] { return Fail(kTableNotFound, t.path + " holds no table " + t.table); };
  int rc = 0;
  if (!t.Read([&] { rc = mdb_dbi_open(t.txn, kMetaDatabase, 0, &t.meta); })) return t.Faulted();
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return FromLmdb(rc, kMetaDatabase);
  const std::string key = TableKey(t.table);
  MDB_val k = Val(key);
  MDB_val v;
  if (!t.Read([&] { rc = mdb_get(t.txn, t.meta, &k, &v); })) return t.Faulted();
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return FromLmdb(rc, t.table);
  if (!t.InsideFile(v)) {
    return Fail(kDatabaseNeedsRepair, t.path + ": the table's description lies outside the file");
  }
  description.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  return kOk;
}

int Bind(TorvIsamTable& t, const std::vector<Column>& caller) {
  t.bindings.clear();
  t.identity = caller.size() == t.stored.size();
  for (size_t i = 0; i < caller.size(); ++i) {
    const Column& c = caller[i];
    const Column* s = FindColumn(t.stored, c.name);
    if (s == nullptr) return Fail(kInvalidColumn, "table " + t.table + " has no column " + c.name);
    if (s->type != c.type || s->width != c.width) {
      return Fail(kTypeMismatch, "column " + c.name + " differs in type or width");
    }
    if (s->offset != c.offset) t.identity = false;
    t.bindings.push_back({s->offset, c.offset, c.width});
  }
  t.caller_length = RecordLength(caller);
  t.caller = caller;
  return kOk;
}

// The table's description, its records and their count, and the first
// record's length against the description.
int OpenRecords(TorvIsamTable& t, const std::vector<Column>& caller) {
  std::string stored_description;
  int code = FindTable(t, stored_description);
  if (code != kOk) return code;
  code = ParseDescription(reinterpret_cast<const uint8_t*>(stored_description.data()),
                          stored_description.size(), t.stored);
  if (code != kOk)
    return Fail(kDatabaseNeedsRepair, t.path + ": stored description: " + last_error);
  t.stored_length = RecordLength(t.stored);
  code = Bind(t, caller);
  if (code != kOk) return code;

  const std::string records = RecordsName(t.table);
  int rc = 0;
  if (!t.Read([&] { rc = mdb_dbi_open(t.txn, records.c_str(), 0, &t.records); }))
    return t.Faulted();
  if (rc == MDB_NOTFOUND) {
    return Fail(kDatabaseNeedsRepair, t.path + ": table " + t.table + " has no records database");
  }
  if (rc != 0) return FromLmdb(rc, "records of " + t.table);
  MDB_stat stat_records;
  if (!t.Read([&] { rc = mdb_stat(t.txn, t.records, &stat_records); })) return t.Faulted();
  if (rc != 0) return FromLmdb(rc, t.table);
  t.empty = stat_records.ms_entries == 0;
  if (!t.Read([&] { rc = mdb_cursor_open(t.txn, t.records, &t.record_cursor); }))
    return t.Faulted();
  if (rc != 0) return FromLmdb(rc, t.table);
  // The records must be as long as the description says: one look at the
  // first catches a description and a table that do not belong together.
  MDB_val k, v;
  if (!t.Read([&] { rc = mdb_cursor_get(t.record_cursor, &k, &v, MDB_FIRST); })) return t.Faulted();
  if (rc == 0 && (!t.InsideFile(v) || v.mv_size != t.stored_length)) {
    return Fail(kDatabaseNeedsRepair,
                t.path + ": the records of " + t.table + " are " + std::to_string(v.mv_size) +
                    " bytes long, the description says " + std::to_string(t.stored_length));
  }
  if (rc != 0 && rc != MDB_NOTFOUND) return t.ReadFailed(rc, t.table);
  return kOk;
}

}  // namespace

int OpenTable(const char* database, const char* table, const uint8_t* description,
              size_t description_length, TorvIsamTable** out) {
  last_error.clear();
  if (database == nullptr || table == nullptr || out == nullptr) {
    return Fail(kIllegalFunctionCall, "open_table: null argument");
  }
  *out = nullptr;
  if (*table == '\0') return Fail(kInvalidName, "empty table name");
  std::vector<Column> caller;
  int code = ParseDescription(description, description_length, caller);
  if (code != kOk) return code;

  // A reader never makes a database: a missing or empty file is reported
  // as it is, and nothing is created (LMDB would make the lock file before
  // it found the database missing).
  struct stat st;
  if (stat(database, &st) != 0) {
    if (errno == ENOENT) return Fail(kFileNotFound, std::string(database) + ": no such database");
    return FromLmdb(errno, database);
  }
  if (!S_ISREG(st.st_mode)) {
    // LMDB would wait forever in the open of a FIFO.
    return Fail(kBadFileName, std::string(database) + ": not a regular file");
  }
  if (st.st_size == 0) {
    return Fail(kDatabaseNeedsRepair,
                std::string(database) + ": the file is empty, no database in it");
  }

  auto t = std::make_unique<TorvIsamTable>();
  t->path = database;
  t->table = table;
  code = OpenForReading(database, *t);
  if (code != kOk) return code;
  code = OpenRecords(*t, caller);
  if (code != kOk) return code;
  code = t->SetCursor(t->records, "the records of " + t->table);
  if (code != kOk) return code;
  *out = t.release();
  return kOk;
}

int SelectIndex(TorvIsamTable* t, const char* index) {
  last_error.clear();
  if (t == nullptr || index == nullptr)
    return Fail(kIllegalFunctionCall, "select_index: null argument");
  if (t->damaged) return t->StillDamaged();
  const std::string name(index);
  const std::string key = IndexKey(t->table, index);
  MDB_val k = Val(key);
  MDB_val v;
  int rc = 0;
  if (!t->Read([&] { rc = mdb_get(t->txn, t->meta, &k, &v); })) return t->Faulted();
  if (rc == MDB_NOTFOUND)
    return Fail(kIndexNotFound, "table " + t->table + " has no index " + name);
  if (rc != 0) return t->ReadFailed(rc, name);
  if (!t->InsideFile(v))
    return t->Damaged("the columns of index " + name + " lie outside the file");
  IndexDef def;
  int code = ParseIndexColumns(std::string_view(static_cast<const char*>(v.mv_data), v.mv_size),
                               t->stored, def);
  if (code != kOk) return t->Damaged("index " + name + ": " + last_error);
  const std::string data = IndexName(t->table, index);
  MDB_dbi dbi = 0;
  if (!t->Read([&] { rc = mdb_dbi_open(t->txn, data.c_str(), 0, &dbi); })) return t->Faulted();
  if (rc == MDB_NOTFOUND) return t->Damaged("index " + name + " has no data");
  if (rc != 0) return t->ReadFailed(rc, name);
  code = t->SetCursor(dbi, name);
  if (code != kOk) return code;
  t->PlanAssembly(def);
  t->index = std::move(def);
  t->indexed = true;
  for (TorvIsamTable::Peek& p : t->peeks) t->Locate(p);
  return kOk;
}

namespace {
using Position = TorvIsamTable::Position;
}  // namespace

int MoveFirst(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_first: no table");
  if (t->damaged) return t->StillDamaged();
  return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
}

int MoveNext(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_next: no table");
  if (t->damaged) return t->StillDamaged();
  switch (t->position) {
    case Position::kBeforeFirst:
      return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
    case Position::kOnRecord:
      return t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);
    case Position::kGap:
      t->position = Position::kOnRecord;
      return kOk;  // the cursor waits on it
    case Position::kPastEnd:
      return kOk;
  }
  return kOk;
}

int MovePrevious(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_previous: no table");
  if (t->damaged) return t->StillDamaged();
  switch (t->position) {
    case Position::kBeforeFirst:
      return kOk;
    case Position::kOnRecord:
    case Position::kGap:
      return t->Step(MDB_PREV, Position::kOnRecord, Position::kBeforeFirst);
    case Position::kPastEnd:
      return t->Step(MDB_LAST, Position::kOnRecord, Position::kBeforeFirst);
  }
  return kOk;
}

int SeekEqual(TorvIsamTable* t, const char* key, size_t key_length) {
  if (t == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "seek_equal: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_TEXT)
    return Fail(kTypeMismatch, "seek_equal on the integer column " + first.name);
  if (key_length > first.width) {
    return Fail(kTypeMismatch, "key of " + std::to_string(key_length) +
                                   " characters for the column " + first.name + " of " +
                                   std::to_string(first.width));
  }
  std::string prefix(first.width, ' ');
  if (key_length != 0) std::memcpy(prefix.data(), key, key_length);
  MDB_val k = Val(prefix);
  int code = t->Step(MDB_SET_RANGE, Position::kOnRecord, Position::kPastEnd, &k);
  if (code != kOk) return code;
  if (t->position == Position::kOnRecord &&
      (k.mv_size < prefix.size() || std::memcmp(k.mv_data, prefix.data(), prefix.size()) != 0)) {
    t->position = Position::kGap;
  }
  return kOk;
}

int SeekGreater(TorvIsamTable* t, int32_t key) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "seek_greater: no table");
  if (t->damaged) return t->StillDamaged();
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_INT32)
    return Fail(kTypeMismatch, "seek_greater on the text column " + first.name);
  if (key == std::numeric_limits<int32_t>::max()) {
    t->position = Position::kPastEnd;
    return kOk;
  }
  char bound[4];
  PutOrderedInt(key + 1, bound);
  MDB_val k = Val(bound, sizeof bound);
  return t->Step(MDB_SET_RANGE, Position::kOnRecord, Position::kPastEnd, &k);
}

namespace {

// Where the current record lies, with the checks both retrieve and peek
// make: `record` is set to a whole stored record (the table's own, or the
// one an index entry names), or left null for an index entry that carries
// the rest of the record itself: `key` and `rest` are then that entry's two
// halves. A length that is not the table's is damage.
int LocateCurrent(TorvIsamTable* t, const char*& record, const char*& key, const char*& rest) {
  record = nullptr;
  if (!t->indexed) {
    if (t->current_value.mv_size != t->stored_length) {
      return t->Damaged("a record of " + t->table + " has the wrong length");
    }
    record = static_cast<const char*>(t->current_value.mv_data);
    return kOk;
  }
  const MDB_val& k = t->current_key;
  const MDB_val& v = t->current_value;
  if (k.mv_size != t->index.key_length + kIdLength) {
    return t->Damaged("an entry of " + t->walking + " has a key of the wrong length");
  }
  key = static_cast<const char*>(k.mv_data);
  if (v.mv_size == 0) return t->FetchRecord(GetBigEndian(key + t->index.key_length), record);
  if (v.mv_size != t->index.rest_length) {
    return t->Damaged("an entry of " + t->walking + " has the wrong length");
  }
  rest = static_cast<const char*>(v.mv_data);
  return kOk;
}

}  // namespace

int Retrieve(TorvIsamTable* t, void* buffer, size_t length) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no table");
  if (t->damaged) return t->StillDamaged();
  if (length != t->caller_length) {
    return Fail(kTypeMismatch, "buffer of " + std::to_string(length) + " bytes for records of " +
                                   std::to_string(t->caller_length));
  }
  if (buffer == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no buffer");
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const char* record = nullptr;
  const char* key = nullptr;
  const char* rest = nullptr;
  if (const int code = LocateCurrent(t, record, key, rest); code != kOk) return code;
  if (record == nullptr) {
    if (t->identity) {
      t->Assemble(key, rest, static_cast<char*>(buffer));
      return kOk;
    }
    t->Assemble(key, rest, t->assembled.data());
    record = t->assembled.data();
  }
  if (t->identity) {
    std::memcpy(buffer, record, length);
  } else {
    for (const auto& b : t->bindings)
      std::memcpy(static_cast<char*>(buffer) + b.to, record + b.from, b.width);
  }
  return kOk;
}

int EndOfTable(TorvIsamTable* t, int* at_end) {
  if (t == nullptr || at_end == nullptr)
    return Fail(kIllegalFunctionCall, "end_of_table: null argument");
  if (t->damaged) return t->StillDamaged();
  *at_end = (t->empty || t->position == Position::kPastEnd) ? 1 : 0;
  return kOk;
}

int BeforeFirst(TorvIsamTable* t, int* before_first) {
  if (t == nullptr || before_first == nullptr)
    return Fail(kIllegalFunctionCall, "before_first: null argument");
  if (t->damaged) return t->StillDamaged();
  *before_first = t->position == Position::kBeforeFirst ? 1 : 0;
  return kOk;
}

void CloseTable(TorvIsamTable* t) { delete t; }

int BindColumn(TorvIsamTable* t, const char* column, int* column_out) {
  last_error.clear();
  if (t == nullptr || column == nullptr || column_out == nullptr) {
    return Fail(kIllegalFunctionCall, "bind_column: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  const Column* c = FindColumn(t->caller, column);
  if (c == nullptr)
    return Fail(kInvalidColumn, "no column " + std::string(column) + " was bound at the open");
  if (c->type != TORVISAM_TEXT) return Fail(kTypeMismatch, "column " + c->name + " is no text");
  const Column* s = FindColumn(t->stored, c->name);  // there since the open bound it
  TorvIsamTable::Peek p{s->offset, s->width, false, 0};
  if (t->indexed) t->Locate(p);
  t->peeks.push_back(p);
  *column_out = static_cast<int>(t->peeks.size() - 1);
  return kOk;
}

namespace {

// Reads what retrieve would copy the column from, with the same checks.
// Every case but a covering entry of the right length comes here, out of the
// way of the walk along ProductIdx.
__attribute__((noinline)) int PeekColumnSlowly(TorvIsamTable* t, int column, const char** data,
                                               size_t* length) {
  if (t == nullptr || data == nullptr || length == nullptr) {
    return Fail(kIllegalFunctionCall, "peek_column: null argument");
  }
  if (t->damaged) return t->StillDamaged();
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall,
                "peek_column: column " + std::to_string(column) + " was never bound");
  }
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const TorvIsamTable::Peek& p = t->peeks[static_cast<size_t>(column)];
  const char* record = nullptr;
  const char* key = nullptr;
  const char* rest = nullptr;
  if (const int code = LocateCurrent(t, record, key, rest); code != kOk) return code;
  *data = record != nullptr ? record + p.stored_offset : (p.in_key ? key : rest) + p.entry_offset;
  *length = p.width;
  return kOk;
}

}  // namespace

// The one case a title search meets a million times, with nothing to save
// or set up on the way in.
int PeekColumn(TorvIsamTable* t, int column, const char** data, size_t* length) {
  if (t != nullptr && data != nullptr && length != nullptr && column >= 0 &&
      static_cast<size_t>(column) < t->peeks.size() && t->position == Position::kOnRecord &&
      t->indexed && t->current_value.mv_size != 0 &&
      t->current_value.mv_size == t->index.rest_length &&
      t->current_key.mv_size == t->index.key_length + kIdLength) [[likely]] {
    const TorvIsamTable::Peek& p = t->peeks[static_cast<size_t>(column)];
    *data = static_cast<const char*>(p.in_key ? t->current_key.mv_data : t->current_value.mv_data) +
            p.entry_offset;
    *length = p.width;
    return kOk;
  }
  return PeekColumnSlowly(t, column, data, length);
}

int TextBinding(TorvIsamTable* t, uint64_t* length, uint64_t* fingerprint, int* present) {
  last_error.clear();
  if (t == nullptr || length == nullptr || fingerprint == nullptr || present == nullptr) {
    return Fail(kIllegalFunctionCall, "text_binding: null argument");
  }
  *present = 0;
  *length = 0;
  *fingerprint = 0;
  if (t->damaged) return t->StillDamaged();
  const std::string key = TextKey(t->table);
  MDB_val k = Val(key);
  MDB_val v;
  int rc = 0;
  if (!t->Read([&] { rc = mdb_get(t->txn, t->meta, &k, &v); })) return t->Faulted();
  if (rc == MDB_NOTFOUND) return kOk;  // a database written before tables recorded it
  if (rc != 0) return t->ReadFailed(rc, t->table);
  if (!t->InsideFile(v)) return t->Damaged("the text binding lies outside the file");
  if (v.mv_size != kTextBindingLength)
    return Fail(kDatabaseNeedsRepair, "text binding of the wrong length");
  const char* bytes = static_cast<const char*>(v.mv_data);
  *length = GetLittleEndian(bytes);
  *fingerprint = GetLittleEndian(bytes + 8);
  *present = 1;
  return kOk;
}

}  // namespace torvisam

namespace torvisam {

// A walk that tests each record where the table holds it: the same peek
// and move a caller would make, with no return to the caller between two
// records, so a search of a million titles pays one call, not three a title.
// Each step is guarded as every other (Step): the guard cannot take in the
// whole loop, since a jump out of it would skip the test's own frames, and
// the bytes the test reads were checked to lie inside the file.
int FindWhere(TorvIsamTable* t, int column, int (*test)(void* context, const char* data, size_t length),
              void* context, uint64_t budget, uint64_t* moved, int* found) {
  if (t == nullptr || test == nullptr || moved == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "find_where: null argument");
  }
  *moved = 0;
  *found = 0;
  if (t->damaged) return t->StillDamaged();
  if (budget == 0) return Fail(kIllegalFunctionCall, "find_where: a budget of no records");
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall, "find_where: column " + std::to_string(column) + " was never bound");
  }
  if (t->position == Position::kPastEnd || t->empty) return kOk;
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  // What the walk along a covering index meets at every record, looked up
  // once: the test cannot change the table, so none of it moves meanwhile.
  const TorvIsamTable::Peek p = t->peeks[static_cast<size_t>(column)];
  const size_t covering_value = t->indexed ? t->index.rest_length : 0;  // 0: not a covering index
  const size_t covering_key = t->index.key_length + kIdLength;
  uint64_t tested = 0;
  int code = kOk;
  for (;;) {
    // The peek and the step of PeekColumn and MoveNext, in line for a
    // covering entry; the rest goes through them.
    const char* data = nullptr;
    size_t length = 0;
    if (covering_value != 0 && t->current_value.mv_size == covering_value &&
        t->current_key.mv_size == covering_key) [[likely]] {
      data = static_cast<const char*>(p.in_key ? t->current_key.mv_data : t->current_value.mv_data) +
             p.entry_offset;
      length = p.width;
    } else {
      code = PeekColumn(t, column, &data, &length);
      if (code != kOk) break;
    }
    ++tested;
    if (test(context, data, length) != 0) {
      *found = 1;
      break;
    }
    code = t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);  // from a record, as MoveNext
    if (code != kOk || t->position == Position::kPastEnd || tested == budget) break;
  }
  *moved = tested;
  return code;
}

}  // namespace torvisam
