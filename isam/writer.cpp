// The writer of a TORVISAM database (the file format is in isam/format.h).

#include "isam/writer.h"

#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"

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

}  // namespace torvisam
