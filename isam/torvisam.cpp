// TORVISAM over LMDB.
//
// File layout (one LMDB environment, MDB_NOSUBDIR, named databases):
//   "meta"              "table:" NAME          -> the table's description
//                       "index:" TABLE ":" IDX -> its columns, "A,B,C"
//   "rec:" TABLE        id:u64be               -> the record (stored order)
//   "idx:" TABLE ":" IDX  key id:u64be         -> empty, or the record's
//                                                 other columns
// A record's id is its insertion number from 1. An index key is its
// columns in turn, text as stored and integers big-endian with the sign bit
// flipped, so LMDB's byte order is the index order; the id at the end
// keeps equal keys in insertion order and every key unique.
//
// An index whose order is not insertion order keeps, as the value of each
// entry, the record's columns that are not in the key, in stored order: a
// walk along it then reads its own pages one after the other and never
// jumps about the records. An index in insertion order (values empty)
// reads the records along with it, which is just as sequential. Retrieve
// tells the two apart by the value's length.
//
// A reader holds one read transaction and two cursors (the selected order,
// and the records an index entry names) for its whole life, so walking the
// table reads straight from the map; what a cursor stands on stays valid
// until the transaction ends, so it is kept rather than asked for again.

#include "isam/torvisam.h"

#include <errno.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Codes of the C API (the program's error numbers).
constexpr int kOk = 0;
constexpr int kIllegalFunctionCall = 5;
constexpr int kOutOfMemory = 7;
constexpr int kTypeMismatch = 13;
constexpr int kFileNotFound = 53;
constexpr int kDeviceIoError = 57;
constexpr int kDiskFull = 61;
constexpr int kBadFileName = 64;
constexpr int kPermissionDenied = 70;
constexpr int kPathNotFound = 76;
constexpr int kInvalidName = 81;
constexpr int kIndexNotFound = 83;
constexpr int kInvalidColumn = 84;
constexpr int kNoCurrentRecord = 85;
constexpr int kDuplicateValue = 86;
constexpr int kDatabaseNeedsRepair = 88;

constexpr unsigned kMaxDbs = 64;
// A new database starts with this much room and grows between batches, so
// the map size stored in it (which every reader maps) stays near its size.
constexpr uint64_t kInitialMapSize = uint64_t{64} << 20;
// Room kept free ahead of each batch; a batch needs far less.
constexpr uint64_t kBatchHeadroom = uint64_t{128} << 20;
// A database the reader creates itself holds an empty table only.
constexpr uint64_t kEmptyMapSize = uint64_t{1} << 20;
// Records per write transaction while building, to keep the dirty list short.
constexpr size_t kBatch = 50000;
constexpr size_t kIdLength = 8;

thread_local std::string last_error;

int Fail(int code, std::string detail) {
  last_error = std::move(detail);
  return code;
}

int FromLmdb(int rc, std::string_view what) {
  int code = kDeviceIoError;
  switch (rc) {
    case ENOENT: code = kFileNotFound; break;
    case ENOTDIR: code = kPathNotFound; break;
    case EISDIR:
    case ENAMETOOLONG: code = kBadFileName; break;
    case EACCES:
    case EPERM:
    case EROFS: code = kPermissionDenied; break;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case MDB_MAP_FULL: code = kDiskFull; break;
    case ENOMEM: code = kOutOfMemory; break;
    case MDB_INVALID:
    case MDB_CORRUPTED:
    case MDB_VERSION_MISMATCH:
    case MDB_PAGE_NOTFOUND:
    case MDB_INCOMPATIBLE: code = kDatabaseNeedsRepair; break;
    default: break;
  }
  return Fail(code, std::string(what) + ": " + mdb_strerror(rc));
}

struct Column {
  std::string name;
  uint8_t type = 0;
  uint16_t width = 0;
  size_t offset = 0;
};

bool SameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Parses a record description; the columns get their offsets in order.
int ParseDescription(const uint8_t* bytes, size_t length, std::vector<Column>& columns) {
  columns.clear();
  if (bytes == nullptr || length < 2) return Fail(kInvalidColumn, "record description too short");
  const size_t count = bytes[0] | (bytes[1] << 8);
  if (count == 0) return Fail(kInvalidColumn, "record description has no columns");
  size_t at = 2;
  size_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    Column c;
    if (at >= length) return Fail(kInvalidColumn, "record description ends early");
    c.type = bytes[at++];
    if (c.type == TORVISAM_TEXT) {
      if (at + 2 > length) return Fail(kInvalidColumn, "record description ends early");
      c.width = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
      at += 2;
      if (c.width == 0) return Fail(kInvalidColumn, "text column of width 0");
    } else if (c.type == TORVISAM_INT32) {
      c.width = 4;
    } else {
      return Fail(kInvalidColumn, "unknown column type " + std::to_string(c.type));
    }
    const void* nul = std::memchr(bytes + at, 0, length - at);
    if (nul == nullptr) return Fail(kInvalidColumn, "column name without its ending zero byte");
    c.name.assign(reinterpret_cast<const char*>(bytes + at),
                  static_cast<const uint8_t*>(nul) - (bytes + at));
    at += c.name.size() + 1;
    if (c.name.empty()) return Fail(kInvalidName, "empty column name");
    for (const Column& other : columns) {
      if (SameName(other.name, c.name)) return Fail(kInvalidName, "column " + c.name + " twice");
    }
    c.offset = offset;
    offset += c.width;
    columns.push_back(std::move(c));
  }
  if (at != length) return Fail(kInvalidColumn, "bytes after the last column of the description");
  return kOk;
}

size_t RecordLength(const std::vector<Column>& columns) {
  return columns.empty() ? 0 : columns.back().offset + columns.back().width;
}

const Column* FindColumn(const std::vector<Column>& columns, std::string_view name) {
  for (const Column& c : columns) {
    if (SameName(c.name, name)) return &c;
  }
  return nullptr;
}

void PutBigEndian(uint64_t v, char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

uint64_t GetBigEndian(const char* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return v;
}

// Integers sort as signed numbers under byte order: big-endian, sign flipped.
void PutOrderedInt(int32_t v, char* out) {
  uint32_t u = static_cast<uint32_t>(v) ^ 0x80000000u;
  out[0] = static_cast<char>(u >> 24);
  out[1] = static_cast<char>(u >> 16);
  out[2] = static_cast<char>(u >> 8);
  out[3] = static_cast<char>(u);
}

int32_t GetInt(const char* record, const Column& c) {
  int32_t v;
  std::memcpy(&v, record + c.offset, sizeof v);  // little-endian on every target we build for
  return v;
}

// The key columns of an index, in stored-record terms, and the columns a
// covering entry's value holds: the stored ones not in the key.
struct IndexDef {
  std::vector<Column> columns;  // offsets are those of the stored record
  size_t key_length = 0;        // without the id
  std::vector<Column> rest;     // in stored order
  size_t rest_length = 0;
};

int ParseIndexColumns(std::string_view list, const std::vector<Column>& table, IndexDef& def) {
  def = IndexDef{};
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view name = list.substr(start, comma - start);
    const Column* c = FindColumn(table, name);
    if (c == nullptr) return Fail(kInvalidColumn, "no column \"" + std::string(name) + "\" for the index");
    def.columns.push_back(*c);
    def.key_length += c->width;
    start = comma + 1;
  }
  if (def.columns.empty()) return Fail(kInvalidColumn, "index without columns");
  for (const Column& c : table) {
    const bool in_key = std::any_of(def.columns.begin(), def.columns.end(),
                                    [&](const Column& k) { return k.offset == c.offset; });
    if (in_key) continue;
    def.rest.push_back(c);
    def.rest_length += c.width;
  }
  return kOk;
}

void BuildKey(const IndexDef& def, const char* record, uint64_t id, char* out) {
  for (const Column& c : def.columns) {
    if (c.type == TORVISAM_INT32) {
      PutOrderedInt(GetInt(record, c), out);
    } else {
      std::memcpy(out, record + c.offset, c.width);
    }
    out += c.width;
  }
  PutBigEndian(id, out);
}

// The columns of `record` that are not in the key of `def`, back to back.
void BuildRest(const IndexDef& def, const char* record, char* out) {
  for (const Column& c : def.rest) {
    std::memcpy(out, record + c.offset, c.width);
    out += c.width;
  }
}

std::string TableKey(std::string_view table) { return "table:" + std::string(table); }
std::string IndexKey(std::string_view table, std::string_view index) {
  return "index:" + std::string(table) + ":" + std::string(index);
}
std::string RecordsName(std::string_view table) { return "rec:" + std::string(table); }
std::string IndexName(std::string_view table, std::string_view index) {
  return "idx:" + std::string(table) + ":" + std::string(index);
}

MDB_val Val(const void* data, size_t size) { return MDB_val{size, const_cast<void*>(data)}; }
MDB_val Val(const std::string& s) { return Val(s.data(), s.size()); }

// Opens `path` as an environment with `flags` (MDB_NOSUBDIR added).
int OpenEnv(const char* path, unsigned flags, uint64_t map_size, MDB_env** out) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc != 0) return FromLmdb(rc, path);
  rc = mdb_env_set_maxdbs(env, kMaxDbs);
  if (rc == 0 && map_size != 0) rc = mdb_env_set_mapsize(env, map_size);
  if (rc == 0) rc = mdb_env_open(env, path, flags | MDB_NOSUBDIR | MDB_NOTLS, 0644);
  if (rc != 0) {
    mdb_env_close(env);
    return FromLmdb(rc, path);
  }
  *out = env;
  return kOk;
}

// Adds `table` with `description` inside the write transaction `txn`.
int AddTable(MDB_txn* txn, const std::string& table, const uint8_t* description,
             size_t description_length, MDB_dbi& records) {
  MDB_dbi meta;
  int rc = mdb_dbi_open(txn, "meta", MDB_CREATE, &meta);
  if (rc != 0) return FromLmdb(rc, "meta");
  const std::string key = TableKey(table);
  MDB_val k = Val(key);
  MDB_val v = Val(description, description_length);
  rc = mdb_put(txn, meta, &k, &v, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return Fail(kDuplicateValue, "table " + table + " exists already");
  if (rc != 0) return FromLmdb(rc, table);
  rc = mdb_dbi_open(txn, RecordsName(table).c_str(), MDB_CREATE, &records);
  if (rc != 0) return FromLmdb(rc, table);
  return kOk;
}

// Creates the database file `path` (or the table in it) the way the reader
// does for a missing one: the described columns, no index.
int CreateEmptyTable(const char* path, const std::string& table, const uint8_t* description,
                     size_t description_length) {
  MDB_env* env = nullptr;
  int code = OpenEnv(path, 0, kEmptyMapSize, &env);
  if (code != kOk) return code;
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env, nullptr, 0, &txn);
  if (rc != 0) {
    mdb_env_close(env);
    return FromLmdb(rc, path);
  }
  MDB_dbi records;
  code = AddTable(txn, table, description, description_length, records);
  if (code != kOk) {
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return code;
  }
  rc = mdb_txn_commit(txn);
  mdb_env_close(env);
  return rc == 0 ? kOk : FromLmdb(rc, path);
}

}  // namespace

// ---------------------------------------------------------------- reading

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

namespace {

uint16_t Presence() { return TORVISAM_PRESENCE; }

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

// Looks up the table in an open reader: kFileNotFound when it is missing.
int FindTable(TorvIsamTable& t, std::string& description) {
  int rc = mdb_dbi_open(t.txn, "meta", 0, &t.meta);
  if (rc == MDB_NOTFOUND) return kFileNotFound;
  if (rc != 0) return FromLmdb(rc, "meta");
  const std::string key = TableKey(t.table);
  MDB_val k = Val(key);
  MDB_val v;
  rc = mdb_get(t.txn, t.meta, &k, &v);
  if (rc == MDB_NOTFOUND) return kFileNotFound;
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

  struct stat st;
  if (stat(database, &st) != 0) {
    if (errno != ENOENT) return FromLmdb(errno, database);
    code = CreateEmptyTable(database, table, description, description_length);
    if (code != kOk) return code;
  } else if (!S_ISREG(st.st_mode)) {
    // LMDB would wait forever in the open of a FIFO.
    return Fail(kBadFileName, std::string(database) + ": not a regular file");
  } else if (st.st_size == 0) {
    // An empty file is a database not yet written.
    code = CreateEmptyTable(database, table, description, description_length);
    if (code != kOk) return code;
  }

  auto t = std::make_unique<TorvIsamTable>();
  t->table = table;
  code = OpenForReading(database, *t);
  if (code != kOk) return code;
  std::string stored_description;
  code = FindTable(*t, stored_description);
  if (code == kFileNotFound) {
    t.reset();
    code = CreateEmptyTable(database, table, description, description_length);
    if (code != kOk) return code;
    t = std::make_unique<TorvIsamTable>();
    t->table = table;
    code = OpenForReading(database, *t);
    if (code != kOk) return code;
    code = FindTable(*t, stored_description);
    if (code == kFileNotFound) return Fail(kDatabaseNeedsRepair, "table " + std::string(table) + " vanished");
  }
  if (code != kOk) return code;
  code = ParseDescription(reinterpret_cast<const uint8_t*>(stored_description.data()),
                          stored_description.size(), t->stored);
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "stored description: " + last_error);
  t->stored_length = RecordLength(t->stored);
  code = Bind(*t, caller);
  if (code != kOk) return code;

  int rc = mdb_dbi_open(t->txn, RecordsName(t->table).c_str(), 0, &t->records);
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

using Position = TorvIsamTable::Position;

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

}  // namespace

// ---------------------------------------------------------------- writing

struct TorvIsamWriter {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi meta = 0;
  MDB_dbi records = 0;
  std::string path;
  std::string table;
  std::vector<Column> columns;
  size_t record_length = 0;
  uint64_t next_id = 1;
  size_t in_batch = 0;

  ~TorvIsamWriter() {
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
  }

  // Grows the map, between transactions, when the next batch might not fit.
  int EnsureRoom() {
    MDB_envinfo info;
    MDB_stat st;
    int rc = mdb_env_info(env, &info);
    if (rc == 0) rc = mdb_env_stat(env, &st);
    if (rc != 0) return FromLmdb(rc, path);
    const uint64_t used = (uint64_t{info.me_last_pgno} + 1) * st.ms_psize;
    if (used + kBatchHeadroom <= info.me_mapsize) return kOk;
    uint64_t size = std::max<uint64_t>(uint64_t{info.me_mapsize} * 2, used + kBatchHeadroom);
    const uint64_t unit = uint64_t{1} << 20;
    size = (size + unit - 1) / unit * unit;
    rc = mdb_env_set_mapsize(env, size);
    return rc == 0 ? kOk : FromLmdb(rc, path);
  }

  // Commits the batch so far and starts the next one.
  int NextBatch() {
    int rc = mdb_txn_commit(txn);
    txn = nullptr;
    if (rc != 0) return FromLmdb(rc, path);
    const int code = EnsureRoom();
    if (code != kOk) return code;
    rc = mdb_txn_begin(env, nullptr, 0, &txn);
    if (rc != 0) return FromLmdb(rc, path);
    in_batch = 0;
    return kOk;
  }
};

namespace {

int CreateDatabase(const char* database, const char* table, const uint8_t* description,
                   size_t description_length, uint64_t map_size, TorvIsamWriter** out) {
  last_error.clear();
  if (database == nullptr || table == nullptr || out == nullptr) {
    return Fail(kIllegalFunctionCall, "create_database: null argument");
  }
  *out = nullptr;
  if (*table == '\0') return Fail(kInvalidName, "empty table name");
  auto w = std::make_unique<TorvIsamWriter>();
  int code = ParseDescription(description, description_length, w->columns);
  if (code != kOk) return code;
  w->record_length = RecordLength(w->columns);
  w->path = database;
  w->table = table;
  struct stat st;
  if (stat(database, &st) == 0 && st.st_size != 0) {
    return Fail(kDuplicateValue, std::string(database) + " exists already");
  }
  // Durability comes from the one sync in commit, not from every batch.
  code = OpenEnv(database, MDB_NOSYNC, map_size ? map_size : kInitialMapSize, &w->env);
  if (code != kOk) return code;
  code = w->EnsureRoom();
  if (code != kOk) return code;
  int rc = mdb_txn_begin(w->env, nullptr, 0, &w->txn);
  if (rc != 0) return FromLmdb(rc, database);
  code = AddTable(w->txn, w->table, description, description_length, w->records);
  if (code != kOk) return code;
  rc = mdb_dbi_open(w->txn, "meta", 0, &w->meta);
  if (rc != 0) return FromLmdb(rc, "meta");
  *out = w.release();
  return kOk;
}

int Insert(TorvIsamWriter* w, const void* record, size_t length) {
  if (w == nullptr || record == nullptr) return Fail(kIllegalFunctionCall, "insert: null argument");
  if (length != w->record_length) {
    return Fail(kTypeMismatch, "record of " + std::to_string(length) + " bytes for a table of " +
                                   std::to_string(w->record_length));
  }
  char id[kIdLength];
  PutBigEndian(w->next_id, id);
  MDB_val k = Val(id, sizeof id);
  MDB_val v = Val(record, length);
  int rc = mdb_put(w->txn, w->records, &k, &v, MDB_APPEND);
  if (rc != 0) return FromLmdb(rc, w->path);
  ++w->next_id;
  if (++w->in_batch >= kBatch) return w->NextBatch();
  return kOk;
}

int CreateIndex(TorvIsamWriter* w, const char* index, const char* columns) {
  last_error.clear();
  if (w == nullptr || index == nullptr || columns == nullptr) {
    return Fail(kIllegalFunctionCall, "create_index: null argument");
  }
  if (*index == '\0' || std::strchr(index, ':') != nullptr) {
    return Fail(kInvalidName, "bad index name \"" + std::string(index) + "\"");
  }
  IndexDef def;
  int code = ParseIndexColumns(columns, w->columns, def);
  if (code != kOk) return code;
  const std::string meta_key = IndexKey(w->table, index);
  MDB_val mk = Val(meta_key);
  MDB_val mv = Val(columns, std::strlen(columns));
  int rc = mdb_put(w->txn, w->meta, &mk, &mv, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return Fail(kDuplicateValue, "index " + std::string(index) + " exists already");
  if (rc != 0) return FromLmdb(rc, w->path);

  // Gather every key, sort them, then append in order: a sorted append
  // fills each page and never splits.
  const size_t key_length = def.key_length + kIdLength;
  const size_t count = w->next_id - 1;
  std::vector<char> keys;
  try {
    keys.resize(count * key_length);
  } catch (const std::bad_alloc&) {
    return Fail(kOutOfMemory, "keys of index " + std::string(index));
  }
  MDB_cursor* cursor = nullptr;
  rc = mdb_cursor_open(w->txn, w->records, &cursor);
  if (rc != 0) return FromLmdb(rc, w->path);
  MDB_val k, v;
  size_t n = 0;
  for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0 && n < count;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT), ++n) {
    BuildKey(def, static_cast<const char*>(v.mv_data), GetBigEndian(static_cast<const char*>(k.mv_data)),
             keys.data() + n * key_length);
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, w->path);
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::memcmp(keys.data() + a * key_length, keys.data() + b * key_length, key_length) < 0;
  });

  // Out of insertion order, each entry carries the rest of its record: a
  // second pass in insertion order gathers it.
  bool in_order = true;
  for (size_t i = 0; i < order.size() && in_order; ++i) in_order = order[i] == i;
  const size_t rest_length = in_order ? 0 : def.rest_length;
  std::vector<char> rests;
  if (rest_length != 0) {
    try {
      rests.resize(n * rest_length);
    } catch (const std::bad_alloc&) {
      return Fail(kOutOfMemory, "records of index " + std::string(index));
    }
    rc = mdb_cursor_open(w->txn, w->records, &cursor);
    if (rc != 0) return FromLmdb(rc, w->path);
    size_t m = 0;
    for (rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0 && m < n;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT), ++m) {
      BuildRest(def, static_cast<const char*>(v.mv_data), rests.data() + m * rest_length);
    }
    mdb_cursor_close(cursor);
    if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, w->path);
  }

  MDB_dbi dbi;
  rc = mdb_dbi_open(w->txn, IndexName(w->table, index).c_str(), MDB_CREATE, &dbi);
  if (rc != 0) return FromLmdb(rc, w->path);
  for (uint32_t i : order) {
    MDB_val key = Val(keys.data() + size_t{i} * key_length, key_length);
    MDB_val value = rest_length ? Val(rests.data() + size_t{i} * rest_length, rest_length) : Val("", 0);
    rc = mdb_put(w->txn, dbi, &key, &value, MDB_APPEND);
    if (rc != 0) return FromLmdb(rc, w->path);
    if (++w->in_batch >= kBatch) {
      code = w->NextBatch();
      if (code != kOk) return code;
    }
  }
  return kOk;
}

int Commit(TorvIsamWriter* w) {
  if (w == nullptr) return Fail(kIllegalFunctionCall, "commit: no writer");
  std::unique_ptr<TorvIsamWriter> owned(w);
  int rc = mdb_txn_commit(w->txn);
  w->txn = nullptr;
  if (rc != 0) return FromLmdb(rc, w->path);
  rc = mdb_env_sync(w->env, 1);
  if (rc != 0) return FromLmdb(rc, w->path);
  return kOk;
}

void Abort(TorvIsamWriter* w) { delete w; }

const char* LastError() { return last_error.c_str(); }

const TorvIsamApi kApi = {
    Presence,  OpenTable, SelectIndex, MoveFirst,      MoveNext, MovePrevious, SeekEqual,
    SeekGreater, Retrieve, EndOfTable, BeforeFirst,    CloseTable, CreateDatabase, Insert,
    CreateIndex, Commit,  Abort,       LastError,  BindColumn, PeekColumn,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TorvIsamApi* TorvIsamEntry(void) {
  return &kApi;
}
