// The writer of a TORVISAM database (the file format is in isam/format.h).

#include "isam/writer.h"

#include <errno.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"
#include "isam/index_build.h"

namespace {

// A new database starts with this much room and grows between batches, so
// the map size stored in it (which every reader maps) stays near its size.
constexpr uint64_t kInitialMapSize = uint64_t{64} << 20;
// Room kept free ahead of each batch; a batch needs far less.
constexpr uint64_t kBatchHeadroom = uint64_t{128} << 20;
// Records per write transaction while building, to keep the dirty list short.
constexpr size_t kBatch = 50000;

}  // namespace

using torvisam::Column;
using torvisam::FromLmdb;
using torvisam::kOk;

namespace torvisam {
namespace {

// LMDB reports a write that the file system cut short as EIO. When the file
// system has no room left, that is a full disk and says so.
constexpr uint64_t kNoRoomLeft = uint64_t{64} << 10;

int FromWrite(int rc, const std::string& path) {
  if (rc == EIO) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) == 0) {
      const uint64_t free_blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
      if (free_blocks * fs.f_frsize < kNoRoomLeft) {
        return Fail(kDiskFull, path + ": no space left on the file system");
      }
    }
  }
  return FromLmdb(rc, path);
}

// Adds `table` with `description` inside the write transaction `txn`.
int AddTable(MDB_txn* txn, const std::string& table, const uint8_t* description,
             size_t description_length, MDB_dbi& records) {
  MDB_dbi meta;
  int rc = mdb_dbi_open(txn, kMetaDatabase, MDB_CREATE, &meta);
  if (rc != 0) return FromLmdb(rc, kMetaDatabase);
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

}  // namespace
}  // namespace torvisam

struct TorvIsamWriter {
  // An index of a database opened for change, kept up to date by every
  // insert and delete.
  struct Index {
    std::string name;
    torvisam::IndexDef def;
    MDB_dbi dbi = 0;
    bool covering = false;  // its entries carry the rest of the record
  };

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
  // Opened by open_database: one transaction, every index kept in step.
  bool updating = false;
  std::vector<Index> indexes;

  ~TorvIsamWriter() {
    if (txn) mdb_txn_abort(txn);
    if (env) mdb_env_close(env);
  }

  // Grows the map, between transactions, when the next batch (and `extra`
  // bytes more) might not fit. A change in place has one transaction only,
  // which may write anew as much as the file holds (a named database's
  // value replaced whole), so it gets room for that too: the map is only
  // address space, and the file grows as far as pages are written.
  int EnsureRoom(uint64_t extra = 0) {
    MDB_envinfo info;
    MDB_stat st;
    int rc = mdb_env_info(env, &info);
    if (rc == 0) rc = mdb_env_stat(env, &st);
    if (rc != 0) return FromLmdb(rc, path);
    const uint64_t used = (uint64_t{info.me_last_pgno} + 1) * st.ms_psize;
    const uint64_t room = kBatchHeadroom + extra + (updating ? used : 0);
    if (used + room <= info.me_mapsize) return kOk;
    uint64_t size = std::max<uint64_t>(uint64_t{info.me_mapsize} * 2, used + room);
    const uint64_t unit = uint64_t{1} << 20;
    size = (size + unit - 1) / unit * unit;
    rc = mdb_env_set_mapsize(env, size);
    return rc == 0 ? kOk : FromLmdb(rc, path);
  }

  // Commits the batch so far and starts the next one, with room for
  // `extra` bytes more than a batch.
  int NextBatch(uint64_t extra = 0) {
    int rc = mdb_txn_commit(txn);
    txn = nullptr;
    if (rc != 0) return torvisam::FromWrite(rc, path);
    const int code = EnsureRoom(extra);
    if (code != kOk) return code;
    rc = mdb_txn_begin(env, nullptr, 0, &txn);
    if (rc != 0) return FromLmdb(rc, path);
    in_batch = 0;
    return kOk;
  }
};

namespace torvisam {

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
  rc = mdb_dbi_open(w->txn, kMetaDatabase, 0, &w->meta);
  if (rc != 0) return FromLmdb(rc, kMetaDatabase);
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
  if (w->updating) {
    const char* bytes = static_cast<const char*>(record);
    std::vector<char> key;
    std::vector<char> rest;
    for (const TorvIsamWriter::Index& index : w->indexes) {
      key.resize(index.def.key_length + kIdLength);
      BuildKey(index.def, bytes, w->next_id, key.data());
      rest.resize(index.covering ? index.def.rest_length : 0);
      if (index.covering) BuildRest(index.def, bytes, rest.data());
      MDB_val ik = Val(key.data(), key.size());
      MDB_val iv = Val(rest.data(), rest.size());
      rc = mdb_put(w->txn, index.dbi, &ik, &iv, 0);
      if (rc != 0) return FromLmdb(rc, w->path);
    }
    ++w->next_id;
    return kOk;
  }
  ++w->next_id;
  if (++w->in_batch >= kBatch) return w->NextBatch();
  return kOk;
}

int CreateIndex(TorvIsamWriter* w, const char* index, const char* columns) {
  last_error.clear();
  if (w == nullptr || index == nullptr || columns == nullptr) {
    return Fail(kIllegalFunctionCall, "create_index: null argument");
  }
  if (w->updating) return Fail(kIllegalFunctionCall, "create_index: the database exists already");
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

  MDB_dbi dbi;
  rc = mdb_dbi_open(w->txn, IndexName(w->table, index).c_str(), MDB_CREATE, &dbi);
  if (rc != 0) return FromLmdb(rc, w->path);
  // Entries arrive in key order and are appended: a sorted append fills
  // each page and never splits. They go into the batches as records do.
  class WriterSink : public IndexSink {
   public:
    explicit WriterSink(TorvIsamWriter& writer) : w_(writer) {}
    MDB_txn* Transaction() override { return w_.txn; }
    int Append(MDB_dbi into, const MDB_val& key, const MDB_val& value) override {
      MDB_val k = key;
      MDB_val v = value;
      const int put = mdb_put(w_.txn, into, &k, &v, MDB_APPEND);
      if (put != 0) return FromLmdb(put, w_.path);
      if (++w_.in_batch >= kBatch) return w_.NextBatch();
      return kOk;
    }

   private:
    TorvIsamWriter& w_;
  };
  WriterSink sink(*w);
  return BuildIndex(sink, w->records, w->next_id - 1, def, dbi, w->path);
}

int Commit(TorvIsamWriter* w) {
  if (w == nullptr) return Fail(kIllegalFunctionCall, "commit: no writer");
  std::unique_ptr<TorvIsamWriter> owned(w);
  int rc = mdb_txn_commit(w->txn);
  w->txn = nullptr;
  if (rc != 0) return FromWrite(rc, w->path);
  rc = mdb_env_sync(w->env, 1);
  if (rc != 0) return FromWrite(rc, w->path);
  return kOk;
}

void Abort(TorvIsamWriter* w) { delete w; }

int OpenDatabase(const char* database, const char* table, const uint8_t* description,
                 size_t description_length, TorvIsamWriter** out) {
  last_error.clear();
  if (database == nullptr || table == nullptr || out == nullptr) {
    return Fail(kIllegalFunctionCall, "open_database: null argument");
  }
  *out = nullptr;
  auto w = std::make_unique<TorvIsamWriter>();
  int code = ParseDescription(description, description_length, w->columns);
  if (code != kOk) return code;
  w->record_length = RecordLength(w->columns);
  w->path = database;
  w->table = table;
  w->updating = true;
  // Like the reader, never make a database here: a missing or empty file
  // is reported as it is.
  struct stat st;
  if (stat(database, &st) != 0) {
    if (errno == ENOENT) return Fail(kFileNotFound, std::string(database) + ": no such database");
    return FromLmdb(errno, database);
  }
  if (!S_ISREG(st.st_mode)) return Fail(kBadFileName, std::string(database) + ": not a regular file");
  if (st.st_size == 0) return Fail(kDatabaseNeedsRepair, std::string(database) + ": the file is empty");
  code = OpenEnv(database, 0, 0, &w->env);
  if (code != kOk) return code;
  code = w->EnsureRoom();
  if (code != kOk) return code;
  int rc = mdb_txn_begin(w->env, nullptr, 0, &w->txn);
  if (rc != 0) return FromLmdb(rc, database);
  rc = mdb_dbi_open(w->txn, kMetaDatabase, 0, &w->meta);
  if (rc == MDB_NOTFOUND) return Fail(kTableNotFound, std::string(database) + " holds no table " + table);
  if (rc != 0) return FromLmdb(rc, kMetaDatabase);

  const std::string table_key = TableKey(table);
  MDB_val k = Val(table_key);
  MDB_val v;
  rc = mdb_get(w->txn, w->meta, &k, &v);
  if (rc == MDB_NOTFOUND) return Fail(kTableNotFound, std::string(database) + " holds no table " + table);
  if (rc != 0) return FromLmdb(rc, table);
  std::vector<Column> stored;
  code = ParseDescription(static_cast<const uint8_t*>(v.mv_data), v.mv_size, stored);
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "stored description: " + last_error);
  // A change writes whole stored records, so the caller's layout must be
  // the stored one.
  bool same = stored.size() == w->columns.size();
  for (size_t i = 0; same && i < stored.size(); ++i) {
    same = SameName(stored[i].name, w->columns[i].name) && stored[i].type == w->columns[i].type &&
           stored[i].width == w->columns[i].width;
  }
  if (!same) return Fail(kTypeMismatch, "the description differs from the stored table");

  rc = mdb_dbi_open(w->txn, RecordsName(table).c_str(), 0, &w->records);
  if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, w->table + " has no records database");
  if (rc != 0) return FromLmdb(rc, table);
  MDB_cursor* cursor = nullptr;
  rc = mdb_cursor_open(w->txn, w->records, &cursor);
  if (rc != 0) return FromLmdb(rc, database);
  rc = mdb_cursor_get(cursor, &k, &v, MDB_LAST);
  if (rc == 0 && k.mv_size == kIdLength) w->next_id = GetBigEndian(static_cast<const char*>(k.mv_data)) + 1;
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, database);

  // Every index of the table, from its description in the meta database.
  const std::string prefix = IndexKey(table, "");
  rc = mdb_cursor_open(w->txn, w->meta, &cursor);
  if (rc != 0) return FromLmdb(rc, database);
  k = Val(prefix);
  for (rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (key.substr(0, prefix.size()) != prefix) break;
    TorvIsamWriter::Index index;
    index.name = std::string(key.substr(prefix.size()));
    code = ParseIndexColumns(std::string_view(static_cast<const char*>(v.mv_data), v.mv_size),
                             w->columns, index.def);
    if (code != kOk) break;
    w->indexes.push_back(std::move(index));
  }
  mdb_cursor_close(cursor);
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "index description: " + last_error);
  if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, database);
  for (TorvIsamWriter::Index& index : w->indexes) {
    rc = mdb_dbi_open(w->txn, IndexName(table, index.name).c_str(), 0, &index.dbi);
    if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, "index " + index.name + " has no data");
    if (rc != 0) return FromLmdb(rc, index.name);
    // New entries take the form of those there: the reader takes either.
    rc = mdb_cursor_open(w->txn, index.dbi, &cursor);
    if (rc != 0) return FromLmdb(rc, index.name);
    rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
    index.covering = rc == 0 && v.mv_size != 0 && index.def.rest_length != 0;
    mdb_cursor_close(cursor);
    if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, index.name);
  }
  *out = w.release();
  return kOk;
}

int DeleteEqual(TorvIsamWriter* w, const char* index, const char* key, size_t key_length,
                uint64_t* deleted) {
  last_error.clear();
  if (w == nullptr || index == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "delete_equal: null argument");
  }
  if (deleted != nullptr) *deleted = 0;
  if (!w->updating) return Fail(kIllegalFunctionCall, "delete_equal: not an opened database");
  const auto found = std::find_if(w->indexes.begin(), w->indexes.end(),
                                  [&](const TorvIsamWriter::Index& i) { return i.name == index; });
  if (found == w->indexes.end()) {
    return Fail(kIndexNotFound, "table " + w->table + " has no index " + index);
  }
  const Column& first = found->def.columns.front();
  if (first.type != TORVISAM_TEXT || key_length > first.width) {
    return Fail(kTypeMismatch, "key for the first column of " + std::string(index));
  }
  std::string padded(key, key_length);
  padded.resize(first.width, ' ');

  // The ids first: the deletes below change the index being read.
  std::vector<uint64_t> ids;
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(w->txn, found->dbi, &cursor);
  if (rc != 0) return FromLmdb(rc, w->path);
  MDB_val k = Val(padded);
  MDB_val v;
  for (rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    if (k.mv_size != found->def.key_length + kIdLength ||
        std::memcmp(k.mv_data, padded.data(), padded.size()) != 0) {
      break;
    }
    ids.push_back(GetBigEndian(static_cast<const char*>(k.mv_data) + found->def.key_length));
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, w->path);

  std::vector<char> record;
  std::vector<char> index_key;
  for (const uint64_t id : ids) {
    char id_bytes[kIdLength];
    PutBigEndian(id, id_bytes);
    MDB_val rk = Val(id_bytes, sizeof id_bytes);
    MDB_val rv;
    rc = mdb_get(w->txn, w->records, &rk, &rv);
    if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, std::string(index) + " names a missing record");
    if (rc != 0) return FromLmdb(rc, w->path);
    if (rv.mv_size != w->record_length) return Fail(kDatabaseNeedsRepair, "record of the wrong length");
    record.assign(static_cast<const char*>(rv.mv_data), static_cast<const char*>(rv.mv_data) + rv.mv_size);
    for (const TorvIsamWriter::Index& each : w->indexes) {
      index_key.resize(each.def.key_length + kIdLength);
      BuildKey(each.def, record.data(), id, index_key.data());
      MDB_val ik = Val(index_key.data(), index_key.size());
      rc = mdb_del(w->txn, each.dbi, &ik, nullptr);
      if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, "index " + each.name + " misses a record");
      if (rc != 0) return FromLmdb(rc, w->path);
    }
    rc = mdb_del(w->txn, w->records, &rk, nullptr);
    if (rc != 0) return FromLmdb(rc, w->path);
  }
  if (deleted != nullptr) *deleted = ids.size();
  return kOk;
}

int BindText(TorvIsamWriter* w, uint64_t length, uint64_t fingerprint) {
  last_error.clear();
  if (w == nullptr) return Fail(kIllegalFunctionCall, "bind_text: no writer");
  char value[kTextBindingLength];
  PutLittleEndian(length, value);
  PutLittleEndian(fingerprint, value + 8);
  const std::string key = TextKey(w->table);
  MDB_val k = Val(key);
  MDB_val v = Val(value, sizeof value);
  const int rc = mdb_put(w->txn, w->meta, &k, &v, 0);
  return rc == 0 ? kOk : FromLmdb(rc, w->path);
}

namespace {

// A value this large gets a batch of its own in a new database, with the
// map grown for it first.
constexpr uint64_t kLargeValue = uint64_t{16} << 20;

// The handle of the user's database `name` in the writer's transaction,
// made when `create` (else 0 when the file holds none).
int OpenNamedForChange(TorvIsamWriter& w, const char* name, bool check_key, size_t key_length,
                       bool create, MDB_dbi& dbi, std::string& file_name) {
  dbi = 0;
  int code = NamedDatabase(name, check_key, key_length, file_name);
  if (code != kOk) return code;
  const int rc = mdb_dbi_open(w.txn, file_name.c_str(), create ? MDB_CREATE : 0, &dbi);
  if (rc == MDB_NOTFOUND && !create) {
    dbi = 0;
    return kOk;
  }
  if (rc == MDB_INCOMPATIBLE) return Fail(kDatabaseNeedsRepair, w.path + ": " + file_name + " is of another kind");
  return rc == 0 ? kOk : FromLmdb(rc, w.path + ": " + file_name);
}

}  // namespace

int PutNamed(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
             const void* value, size_t value_length) {
  last_error.clear();
  if (w == nullptr || (key == nullptr && key_length != 0) ||
      (value == nullptr && value_length != 0)) {
    return Fail(kIllegalFunctionCall, "put_named: null argument");
  }
  if (!w->updating && value_length >= kLargeValue) {
    const int code = w->NextBatch(value_length);
    if (code != kOk) return code;
  }
  MDB_dbi dbi = 0;
  std::string file_name;
  const int code = OpenNamedForChange(*w, database, true, key_length, true, dbi, file_name);
  if (code != kOk) return code;
  MDB_val k = Val(key, key_length);
  MDB_val v = Val(value, value_length);
  const int rc = mdb_put(w->txn, dbi, &k, &v, 0);
  if (rc != 0) return FromLmdb(rc, w->path + ": " + file_name);
  if (!w->updating && ++w->in_batch >= kBatch) return w->NextBatch();
  return kOk;
}

int DeleteNamed(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
                int* deleted) {
  last_error.clear();
  if (deleted != nullptr) *deleted = 0;
  if (w == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "delete_named: null argument");
  }
  MDB_dbi dbi = 0;
  std::string file_name;
  const int code = OpenNamedForChange(*w, database, true, key_length, false, dbi, file_name);
  if (code != kOk || dbi == 0) return code;
  MDB_val k = Val(key, key_length);
  const int rc = mdb_del(w->txn, dbi, &k, nullptr);
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return FromLmdb(rc, w->path + ": " + file_name);
  if (deleted != nullptr) *deleted = 1;
  return kOk;
}

int DropNamed(TorvIsamWriter* w, const char* database) {
  last_error.clear();
  if (w == nullptr) return Fail(kIllegalFunctionCall, "drop_named: no writer");
  MDB_dbi dbi = 0;
  std::string file_name;
  const int code = OpenNamedForChange(*w, database, false, 0, false, dbi, file_name);
  if (code != kOk || dbi == 0) return code;
  const int rc = mdb_drop(w->txn, dbi, 1);
  return rc == 0 ? kOk : FromLmdb(rc, w->path + ": " + file_name);
}

int GetNamedChange(TorvIsamWriter* w, const char* database, const void* key, size_t key_length,
                   const char** value, size_t* value_length, int* found) {
  last_error.clear();
  if (w == nullptr || (key == nullptr && key_length != 0) || value == nullptr ||
      value_length == nullptr || found == nullptr) {
    return Fail(kIllegalFunctionCall, "get_named_change: null argument");
  }
  *found = 0;
  *value = nullptr;
  *value_length = 0;
  MDB_dbi dbi = 0;
  std::string file_name;
  const int code = OpenNamedForChange(*w, database, true, key_length, false, dbi, file_name);
  if (code != kOk || dbi == 0) return code;
  MDB_val k = Val(key, key_length);
  MDB_val v;
  const int rc = mdb_get(w->txn, dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return FromLmdb(rc, w->path + ": " + file_name);
  *value = static_cast<const char*>(v.mv_data);
  *value_length = v.mv_size;
  *found = 1;
  return kOk;
}

}  // namespace torvisam
