// The reader of a TORVISAM database (the file format is in isam/format.h).
//
// A reader holds one read transaction and two cursors (the selected order,
// and the records an index entry names) for its whole life, so walking the
// table reads straight from the map; what a cursor stands on stays valid
// until the transaction ends, so it is kept rather than asked for again.

#include "isam/reader.h"

#include <errno.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"

using torvisam::Column;
using torvisam::Fail;
using torvisam::FromLmdb;
using torvisam::GetBigEndian;
using torvisam::IndexDef;
using torvisam::kDatabaseNeedsRepair;
using torvisam::kIdLength;
using torvisam::kOk;
using torvisam::PutBigEndian;
using torvisam::Val;

struct TorvIsamTable {
  enum class Position { kBeforeFirst, kOnRecord, kGap, kPastEnd };

  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_cursor* cursor = nullptr;
  MDB_dbi meta = 0;
  MDB_dbi records = 0;
  std::string table;
  std::vector<Column> stored;
  // Where each of the caller's columns comes from in the stored record.
  struct Binding {
    size_t from;
    size_t to;
    size_t width;
  };
  std::vector<Binding> bindings;
  std::vector<Column> caller;  // the caller's columns, at the caller's offsets
  bool identity = false;  // the caller's layout is the stored one
  size_t stored_length = 0;
  size_t caller_length = 0;
  bool empty = true;

  bool indexed = false;  // an index is selected; else the records in insertion order
  IndexDef index;
  // How the stored record comes back from a covering entry: pieces of the
  // key and of the value, at their stored offsets.
  struct Piece {
    bool from_key;
    bool ordered_int;  // an integer key column, to turn back into little-endian
    size_t from;
    size_t to;
    size_t width;
  };
  std::vector<Piece> assembly;
  std::vector<char> assembled;  // a stored record made from an entry

  Position position = Position::kBeforeFirst;
  MDB_val current_key{0, nullptr};  // what `cursor` stands on
  MDB_val current_value{0, nullptr};

  // The records an index entry names; walking an index in insertion order
  // steps it along instead of searching for each record.
  MDB_cursor* record_cursor = nullptr;
  uint64_t record_id = 0;  // where record_cursor stands; 0 nowhere
  MDB_val record_value{0, nullptr};

  // The text columns bind_column handed out, each with where it lies in an
  // entry of the selected index, so a peek costs no lookup.
  struct Peek {
    size_t stored_offset;
    size_t width;
    bool in_key;          // a column of the selected index's key
    size_t entry_offset;  // its offset in the key, or else in a covering value
  };
  std::vector<Peek> peeks;

  void Locate(Peek& p) const {
    p.in_key = false;
    p.entry_offset = 0;
    size_t at = 0;
    for (const Column& c : index.columns) {
      if (c.offset == p.stored_offset) {
        p.in_key = true;
        p.entry_offset = at;
        return;
      }
      at += c.width;
    }
    at = 0;
    for (const Column& c : index.rest) {
      if (c.offset == p.stored_offset) {
        p.entry_offset = at;
        return;
      }
      at += c.width;
    }
  }

  ~TorvIsamTable() {
    if (record_cursor) mdb_cursor_close(record_cursor);
    if (cursor) mdb_cursor_close(cursor);
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
  }

  int SetCursor(MDB_dbi dbi) {
    if (cursor) mdb_cursor_close(cursor);
    cursor = nullptr;
    int rc = mdb_cursor_open(txn, dbi, &cursor);
    if (rc != 0) return FromLmdb(rc, table);
    position = Position::kBeforeFirst;
    current_key = current_value = MDB_val{0, nullptr};
    return kOk;
  }

  // Asks for the entries a walk reads a little later while this one is
  // read. LMDB lays a page's entries out downwards from its end, so what
  // follows lies below; a sorted build appends its pages one after the
  // other, so past the bottom of this page the walk goes on at the end of
  // the next. A step moves about 4 lines on, so 4 lines a step keep the
  // distance. (A wrong guess costs a wasted line, never a fault.)
  static void PrefetchAhead(const void* at) {
    constexpr uintptr_t kPage = 4096;
    constexpr uintptr_t kDistance = 1024;
    const uintptr_t a = reinterpret_cast<uintptr_t>(at);
    const uintptr_t base = a & ~(kPage - 1);
    for (uintptr_t line = 0; line < 4; ++line) {
      const uintptr_t back = kDistance + 64 * line;
      const uintptr_t target = a - base >= back ? a - back : a - back + 2 * kPage;
      __builtin_prefetch(reinterpret_cast<const void*>(target));
    }
  }

  // Runs a cursor step and turns its outcome into a position: found lands on
  // `found`, not found on `missing`.
  // The cursor writes straight into current_key and current_value: LMDB
  // fills them a field at a time, and copying them on as whole values at
  // once would wait for those writes on every step of a walk. A step that
  // lands nowhere leaves them as they were.
  int Step(MDB_cursor_op op, Position found, Position missing, MDB_val* key = nullptr) {
    const MDB_val kept_key = current_key;
    const MDB_val kept_value = current_value;
    if (key) current_key = *key;
    const int rc = mdb_cursor_get(cursor, &current_key, &current_value, op);
    if (rc != 0) {
      current_key = kept_key;
      current_value = kept_value;
      if (rc != MDB_NOTFOUND) return FromLmdb(rc, table);
      position = missing;
      return kOk;
    }
    position = found;
    PrefetchAhead(current_key.mv_data);
    if (key) *key = current_key;
    return kOk;
  }

  // The stored record of id `id`, read from the map.
  int FetchRecord(uint64_t id, const char*& record) {
    if (record_id != 0 && id == record_id + 1) {
      MDB_val k, v;
      const int rc = mdb_cursor_get(record_cursor, &k, &v, MDB_NEXT);
      if (rc == 0 && k.mv_size == kIdLength && GetBigEndian(static_cast<const char*>(k.mv_data)) == id) {
        PrefetchAhead(k.mv_data);
        record_id = id;
        record_value = v;
      } else {
        record_id = 0;
      }
    }
    if (record_id != id) {
      char wanted[kIdLength];
      PutBigEndian(id, wanted);
      MDB_val k = Val(wanted, sizeof wanted);
      MDB_val v;
      const int rc = mdb_cursor_get(record_cursor, &k, &v, MDB_SET_KEY);
      record_id = 0;
      if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, "index entry without its record");
      if (rc != 0) return FromLmdb(rc, table);
      record_id = id;
      record_value = v;
    }
    if (record_value.mv_size != stored_length) return Fail(kDatabaseNeedsRepair, "record of the wrong length");
    record = static_cast<const char*>(record_value.mv_data);
    return kOk;
  }

  // Lays the stored record of a covering entry out in `out`.
  void Assemble(const char* key, const char* value, char* out) const {
    for (const Piece& p : assembly) {
      const char* from = (p.from_key ? key : value) + p.from;
      if (p.ordered_int) {
        const uint32_t u = (uint32_t{static_cast<uint8_t>(from[0])} << 24 |
                            uint32_t{static_cast<uint8_t>(from[1])} << 16 |
                            uint32_t{static_cast<uint8_t>(from[2])} << 8 | static_cast<uint8_t>(from[3])) ^
                           0x80000000u;
        std::memcpy(out + p.to, &u, sizeof u);  // little-endian on every target we build for
      } else {
        CopyPiece(out + p.to, from, p.width);
      }
    }
  }

  // memcpy of a few dozen bytes, inline: the pieces of a record are too short
  // for a library call to pay, and their widths repeat every record, so the
  // branches here are always guessed right.
  static void CopyPiece(char* out, const char* from, size_t width) {
    if (width >= 16) {
      for (size_t i = 0; i + 16 < width; i += 16) std::memcpy(out + i, from + i, 16);
      std::memcpy(out + width - 16, from + width - 16, 16);  // may overlap the last block
    } else if (width >= 8) {
      std::memcpy(out, from, 8);
      std::memcpy(out + width - 8, from + width - 8, 8);
    } else if (width >= 4) {
      std::memcpy(out, from, 4);
      std::memcpy(out + width - 4, from + width - 4, 4);
    } else {
      for (size_t i = 0; i < width; ++i) out[i] = from[i];
    }
  }

  // The pieces that make a stored record out of an entry of `def`; runs of
  // text that lie together on both sides are copied as one.
  void PlanAssembly(const IndexDef& def) {
    assembly.clear();
    auto add = [&](bool from_key, bool ordered_int, size_t from, size_t to, size_t width) {
      if (!assembly.empty() && !ordered_int) {
        Piece& last = assembly.back();
        if (last.from_key == from_key && !last.ordered_int && last.from + last.width == from &&
            last.to + last.width == to) {
          last.width += width;
          return;
        }
      }
      assembly.push_back({from_key, ordered_int, from, to, width});
    };
    size_t at = 0;
    for (const Column& c : def.columns) {
      add(true, c.type == TORVISAM_INT32, at, c.offset, c.width);
      at += c.width;
    }
    at = 0;
    for (const Column& c : def.rest) {
      add(false, false, at, c.offset, c.width);
      at += c.width;
    }
    assembled.assign(stored_length, 0);
  }
};

namespace torvisam {
namespace {

// LMDB maps the file and trusts it to hold every page its meta page counts;
// reading a page of a truncated file past its end would kill the process
// with SIGBUS, so a file too short for its pages is refused up front.
int CheckFileHoldsEveryPage(MDB_env* env, const char* path) {
  MDB_envinfo info;
  MDB_stat st;
  int rc = mdb_env_info(env, &info);
  if (rc == 0) rc = mdb_env_stat(env, &st);
  mdb_filehandle_t fd;
  if (rc == 0) rc = mdb_env_get_fd(env, &fd);
  if (rc != 0) return FromLmdb(rc, path);
  struct stat file;
  if (fstat(fd, &file) != 0) return FromLmdb(errno, path);
  const uint64_t needed = (uint64_t{info.me_last_pgno} + 1) * st.ms_psize;
  if (static_cast<uint64_t>(file.st_size) < needed) {
    return Fail(kDatabaseNeedsRepair, std::string(path) + ": truncated, " +
                                          std::to_string(file.st_size) + " bytes of " +
                                          std::to_string(needed));
  }
  return kOk;
}

int OpenForReading(const char* path, TorvIsamTable& t) {
  int code = OpenEnv(path, MDB_RDONLY, 0, &t.env);
  if (code == kPermissionDenied) {
    // The lock file cannot be made or opened on read-only storage; nothing
    // writes a database we read, so go without it.
    code = OpenEnv(path, MDB_RDONLY | MDB_NOLOCK, 0, &t.env);
  }
  if (code != kOk) return code;
  int rc = mdb_txn_begin(t.env, nullptr, MDB_RDONLY, &t.txn);
  if (rc != 0) return FromLmdb(rc, path);
  return CheckFileHoldsEveryPage(t.env, path);
}

// Looks up the table in an open reader: kTableNotFound when the file holds
// no such table (or no tables at all).
int FindTable(TorvIsamTable& t, const char* path, std::string& description) {
  const auto missing = [&] {
    return Fail(kTableNotFound, std::string(path) + " holds no table " + t.table);
  };
  int rc = mdb_dbi_open(t.txn, kMetaDatabase, 0, &t.meta);
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return FromLmdb(rc, kMetaDatabase);
  const std::string key = TableKey(t.table);
  MDB_val k = Val(key);
  MDB_val v;
  rc = mdb_get(t.txn, t.meta, &k, &v);
  if (rc == MDB_NOTFOUND) return missing();
  if (rc != 0) return FromLmdb(rc, t.table);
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
    return Fail(kDatabaseNeedsRepair, std::string(database) + ": the file is empty, no database in it");
  }

  auto t = std::make_unique<TorvIsamTable>();
  t->table = table;
  code = OpenForReading(database, *t);
  if (code != kOk) return code;
  std::string stored_description;
  code = FindTable(*t, database, stored_description);
  if (code != kOk) return code;
  code = ParseDescription(reinterpret_cast<const uint8_t*>(stored_description.data()),
                          stored_description.size(), t->stored);
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "stored description: " + last_error);
  t->stored_length = RecordLength(t->stored);
  code = Bind(*t, caller);
  if (code != kOk) return code;

  int rc = mdb_dbi_open(t->txn, RecordsName(t->table).c_str(), 0, &t->records);
  if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, "table " + t->table + " has no records database");
  if (rc != 0) return FromLmdb(rc, "records of " + t->table);
  MDB_stat stat_records;
  rc = mdb_stat(t->txn, t->records, &stat_records);
  if (rc != 0) return FromLmdb(rc, t->table);
  t->empty = stat_records.ms_entries == 0;
  code = t->SetCursor(t->records);
  if (code != kOk) return code;
  rc = mdb_cursor_open(t->txn, t->records, &t->record_cursor);
  if (rc != 0) return FromLmdb(rc, t->table);
  *out = t.release();
  return kOk;
}

int SelectIndex(TorvIsamTable* t, const char* index) {
  last_error.clear();
  if (t == nullptr || index == nullptr) return Fail(kIllegalFunctionCall, "select_index: null argument");
  const std::string key = IndexKey(t->table, index);
  MDB_val k = Val(key);
  MDB_val v;
  int rc = mdb_get(t->txn, t->meta, &k, &v);
  if (rc == MDB_NOTFOUND) return Fail(kIndexNotFound, "table " + t->table + " has no index " + index);
  if (rc != 0) return FromLmdb(rc, index);
  IndexDef def;
  int code = ParseIndexColumns(std::string_view(static_cast<const char*>(v.mv_data), v.mv_size),
                               t->stored, def);
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "index " + std::string(index) + ": " + last_error);
  MDB_dbi dbi;
  rc = mdb_dbi_open(t->txn, IndexName(t->table, index).c_str(), 0, &dbi);
  if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, "index " + std::string(index) + " has no data");
  if (rc != 0) return FromLmdb(rc, index);
  code = t->SetCursor(dbi);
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
  return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
}

int MoveNext(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_next: no table");
  switch (t->position) {
    case Position::kBeforeFirst: return t->Step(MDB_FIRST, Position::kOnRecord, Position::kPastEnd);
    case Position::kOnRecord: return t->Step(MDB_NEXT, Position::kOnRecord, Position::kPastEnd);
    case Position::kGap: t->position = Position::kOnRecord; return kOk;  // the cursor waits on it
    case Position::kPastEnd: return kOk;
  }
  return kOk;
}

int MovePrevious(TorvIsamTable* t) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "move_previous: no table");
  switch (t->position) {
    case Position::kBeforeFirst: return kOk;
    case Position::kOnRecord:
    case Position::kGap: return t->Step(MDB_PREV, Position::kOnRecord, Position::kBeforeFirst);
    case Position::kPastEnd: return t->Step(MDB_LAST, Position::kOnRecord, Position::kBeforeFirst);
  }
  return kOk;
}

int SeekEqual(TorvIsamTable* t, const char* key, size_t key_length) {
  if (t == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "seek_equal: null argument");
  }
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_TEXT) return Fail(kTypeMismatch, "seek_equal on the integer column " + first.name);
  if (key_length > first.width) {
    return Fail(kTypeMismatch, "key of " + std::to_string(key_length) + " characters for the column " +
                                   first.name + " of " + std::to_string(first.width));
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
  if (!t->indexed) return Fail(kIndexNotFound, "seek without a selected index");
  const Column& first = t->index.columns.front();
  if (first.type != TORVISAM_INT32) return Fail(kTypeMismatch, "seek_greater on the text column " + first.name);
  if (key == std::numeric_limits<int32_t>::max()) {
    t->position = Position::kPastEnd;
    return kOk;
  }
  char bound[4];
  PutOrderedInt(key + 1, bound);
  MDB_val k = Val(bound, sizeof bound);
  return t->Step(MDB_SET_RANGE, Position::kOnRecord, Position::kPastEnd, &k);
}

int Retrieve(TorvIsamTable* t, void* buffer, size_t length) {
  if (t == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no table");
  if (length != t->caller_length) {
    return Fail(kTypeMismatch, "buffer of " + std::to_string(length) + " bytes for records of " +
                                   std::to_string(t->caller_length));
  }
  if (buffer == nullptr) return Fail(kIllegalFunctionCall, "retrieve: no buffer");
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const char* record = nullptr;
  if (!t->indexed) {
    if (t->current_value.mv_size != t->stored_length) {
      return Fail(kDatabaseNeedsRepair, "record of the wrong length");
    }
    record = static_cast<const char*>(t->current_value.mv_data);
  } else {
    const MDB_val& k = t->current_key;
    const MDB_val& v = t->current_value;
    if (k.mv_size != t->index.key_length + kIdLength) {
      return Fail(kDatabaseNeedsRepair, "index key of the wrong length");
    }
    const char* key = static_cast<const char*>(k.mv_data);
    if (v.mv_size == 0) {
      const int code = t->FetchRecord(GetBigEndian(key + t->index.key_length), record);
      if (code != kOk) return code;
    } else if (v.mv_size == t->index.rest_length) {
      if (t->identity) {
        t->Assemble(key, static_cast<const char*>(v.mv_data), static_cast<char*>(buffer));
        return kOk;
      }
      t->Assemble(key, static_cast<const char*>(v.mv_data), t->assembled.data());
      record = t->assembled.data();
    } else {
      return Fail(kDatabaseNeedsRepair, "index entry of the wrong length");
    }
  }
  if (t->identity) {
    std::memcpy(buffer, record, length);
  } else {
    for (const auto& b : t->bindings) std::memcpy(static_cast<char*>(buffer) + b.to, record + b.from, b.width);
  }
  return kOk;
}

int EndOfTable(TorvIsamTable* t, int* at_end) {
  if (t == nullptr || at_end == nullptr) return Fail(kIllegalFunctionCall, "end_of_table: null argument");
  *at_end = (t->empty || t->position == Position::kPastEnd) ? 1 : 0;
  return kOk;
}

int BeforeFirst(TorvIsamTable* t, int* before_first) {
  if (t == nullptr || before_first == nullptr) return Fail(kIllegalFunctionCall, "before_first: null argument");
  *before_first = t->position == Position::kBeforeFirst ? 1 : 0;
  return kOk;
}

void CloseTable(TorvIsamTable* t) { delete t; }

int BindColumn(TorvIsamTable* t, const char* column, int* column_out) {
  last_error.clear();
  if (t == nullptr || column == nullptr || column_out == nullptr) {
    return Fail(kIllegalFunctionCall, "bind_column: null argument");
  }
  const Column* c = FindColumn(t->caller, column);
  if (c == nullptr) return Fail(kInvalidColumn, "no column " + std::string(column) + " was bound at the open");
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
__attribute__((noinline)) int PeekColumnSlowly(TorvIsamTable* t, int column, const char** data, size_t* length) {
  if (t == nullptr || data == nullptr || length == nullptr) {
    return Fail(kIllegalFunctionCall, "peek_column: null argument");
  }
  if (column < 0 || static_cast<size_t>(column) >= t->peeks.size()) {
    return Fail(kIllegalFunctionCall, "peek_column: column " + std::to_string(column) + " was never bound");
  }
  if (t->position != Position::kOnRecord) return Fail(kNoCurrentRecord, "");
  const TorvIsamTable::Peek& p = t->peeks[static_cast<size_t>(column)];
  const char* at = nullptr;
  if (!t->indexed) {
    if (t->current_value.mv_size != t->stored_length) {
      return Fail(kDatabaseNeedsRepair, "record of the wrong length");
    }
    at = static_cast<const char*>(t->current_value.mv_data) + p.stored_offset;
  } else {
    const MDB_val& k = t->current_key;
    const MDB_val& v = t->current_value;
    if (k.mv_size != t->index.key_length + kIdLength) {
      return Fail(kDatabaseNeedsRepair, "index key of the wrong length");
    }
    const char* key = static_cast<const char*>(k.mv_data);
    if (v.mv_size == 0) {
      const char* record = nullptr;
      const int code = t->FetchRecord(GetBigEndian(key + t->index.key_length), record);
      if (code != kOk) return code;
      at = record + p.stored_offset;
    } else if (v.mv_size == t->index.rest_length) {
      at = (p.in_key ? key : static_cast<const char*>(v.mv_data)) + p.entry_offset;
    } else {
      return Fail(kDatabaseNeedsRepair, "index entry of the wrong length");
    }
  }
  *data = at;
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
  const std::string key = TextKey(t->table);
  MDB_val k = Val(key);
  MDB_val v;
  const int rc = mdb_get(t->txn, t->meta, &k, &v);
  if (rc == MDB_NOTFOUND) return kOk;  // a database written before tables recorded it
  if (rc != 0) return FromLmdb(rc, t->table);
  if (v.mv_size != kTextBindingLength) return Fail(kDatabaseNeedsRepair, "text binding of the wrong length");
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
// Whatever guards the other reads against a damaged map belongs around the
// whole loop, the test included, as one region: the test only reads the
// bytes it is handed, and one region a call keeps the guard's cost off each
// record.
int FindWhere(TorvIsamTable* t, int column, int (*test)(void* context, const char* data, size_t length),
              void* context, uint64_t budget, uint64_t* moved, int* found) {
  if (t == nullptr || test == nullptr || moved == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "find_where: null argument");
  }
  *moved = 0;
  *found = 0;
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
