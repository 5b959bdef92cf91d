// The build of a new TORVISAM database (isam/writer.h): table, records
// appended in batches, indexes built from them, and the one durable commit;
// and what every writer shares (isam/writer_state.h).

#include "isam/writer.h"

#include <errno.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/index_build.h"
#include "isam/writer_state.h"

namespace torvisam {
namespace {

// Adds `table` with `description` inside the write transaction.
int AddTable(TorvIsamWriter& w, const uint8_t* description, size_t description_length) {
  MDB_dbi meta;
  int rc = w.Lmdb([&] { return mdb_dbi_open(w.txn, kMetaDatabase, MDB_CREATE, &meta); });
  if (rc != 0) return w.Failed(rc, kMetaDatabase);
  const std::string key = TableKey(w.table);
  MDB_val k = Val(key);
  MDB_val v = Val(description, description_length);
  rc = w.Lmdb([&] { return mdb_put(w.txn, meta, &k, &v, MDB_NOOVERWRITE); });
  if (rc == MDB_KEYEXIST) return Fail(kDuplicateValue, "table " + w.table + " exists already");
  if (rc != 0) return w.Failed(rc, w.table);
  rc = w.Lmdb(
      [&] { return mdb_dbi_open(w.txn, RecordsName(w.table).c_str(), MDB_CREATE, &w.records); });
  if (rc != 0) return w.Failed(rc, w.table);
  w.meta = meta;
  return kOk;
}

}  // namespace

int FromWrite(int rc, const std::string& path) {
  if ((rc == EIO || rc == ENOSPC || rc == EFBIG) && NoRoomLeft(path)) {
    return Fail(kDiskFull, path + ": no space left on the file system");
  }
  return FromLmdb(rc, path);
}

}  // namespace torvisam

using torvisam::FromLmdb;
using torvisam::kOk;

TorvIsamWriter::~TorvIsamWriter() {
  // After a trip LMDB's structures are half changed: freeing them can free
  // twice, so the transaction and the environment are left as they are
  // (the process ends soon after such an error; its end releases LMDB's
  // lock, as a kill would). Nothing was written to the file.
  if (broken) return;
  std::lock_guard<std::mutex> lock(torvisam::MapsLock());
  torvisam::GuardedUnwatched(reach, [&] {
    if (txn) mdb_txn_abort(txn);
    txn = nullptr;
    if (env) mdb_env_close(env);
    env = nullptr;
  });
}

int TorvIsamWriter::Failed(int rc, const std::string& what) {
  if (rc == torvisam::kTripped) {
    if (torvisam::NoRoomLeft(path)) {
      return torvisam::Fail(torvisam::kDiskFull, path + ": no space left on the file system");
    }
    return torvisam::Fail(torvisam::kCollectionDamaged, path + ": " + broken_words);
  }
  if (rc == EIO || rc == ENOSPC || rc == EFBIG) return torvisam::FromWrite(rc, path);
  return FromLmdb(rc, what);
}

int TorvIsamWriter::EnsureRoom(uint64_t extra) {
  MDB_envinfo info;
  MDB_stat st;
  int rc = Lmdb([&] {
    const int got = mdb_env_info(env, &info);
    return got != 0 ? got : mdb_env_stat(env, &st);
  });
  if (rc != 0) return Failed(rc, path);
  const uint64_t used = (uint64_t{info.me_last_pgno} + 1) * st.ms_psize;
  // A change in place has one transaction only, which may write anew as
  // much as the file holds (a named database's value replaced whole), so
  // it gets room for that too: the map is only address space, and the file
  // grows as far as pages are written.
  const uint64_t room = torvisam::kBatchHeadroom + extra + (updating ? used : 0);
  if (used + room <= info.me_mapsize) return kOk;
  uint64_t size = std::max<uint64_t>(uint64_t{info.me_mapsize} * 2, used + room);
  const uint64_t unit = uint64_t{1} << 20;
  size = (size + unit - 1) / unit * unit;
  rc = Lmdb([&] { return mdb_env_set_mapsize(env, size); });
  return rc == 0 ? kOk : Failed(rc, path);
}

int TorvIsamWriter::NextBatch(uint64_t extra) {
  int rc = Lmdb([&] { return mdb_txn_commit(txn); });
  if (rc == torvisam::kTripped) return Failed(rc, path);  // the destructor aborts it
  txn = nullptr;
  if (rc != 0) return torvisam::FromWrite(rc, path);
  // A new database is synced once, at its commit: its batches start going
  // to the disk now, so that sync finds little left to write. A hint only.
  mdb_filehandle_t fd;
  if (!updating && mdb_env_get_fd(env, &fd) == 0)
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  const int code = EnsureRoom(extra);
  if (code != kOk) return code;
  rc = Lmdb([&] { return mdb_txn_begin(env, nullptr, 0, &txn); });
  if (rc != 0) return Failed(rc, path);
  in_batch = 0;
  return kOk;
}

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
  int code = w->Describe(database, table, description, description_length);
  if (code != kOk) return code;
  struct stat st;
  if (stat(database, &st) == 0 && st.st_size != 0) {
    return Fail(kDuplicateValue, std::string(database) + " exists already");
  }
  // Durability comes from the one sync in commit, not from every batch.
  code = OpenEnv(database, MDB_NOSYNC, map_size ? map_size : kInitialMapSize, &w->env);
  if (code != kOk) return code;
  code = w->EnsureRoom();
  if (code != kOk) return code;
  const int rc = w->Lmdb([&] { return mdb_txn_begin(w->env, nullptr, 0, &w->txn); });
  if (rc != 0) return w->Failed(rc, database);
  code = AddTable(*w, description, description_length);
  if (code != kOk) return code;
  *out = w.release();
  return kOk;
}

namespace {

// Adds the record `bytes` of id `id` to every index of a database opened
// for change.
int AddToIndexes(TorvIsamWriter& w, const char* bytes, uint64_t id) {
  std::vector<char> key;
  std::vector<char> rest;
  for (const TorvIsamWriter::Index& index : w.indexes) {
    key.resize(index.def.key_length + kIdLength);
    BuildKey(index.def, bytes, id, key.data());
    rest.resize(index.covering ? index.def.rest_length : 0);
    if (index.covering) BuildRest(index.def, bytes, rest.data());
    MDB_val ik = Val(key.data(), key.size());
    MDB_val iv = Val(rest.data(), rest.size());
    const int rc = w.Lmdb([&] { return mdb_put(w.txn, index.dbi, &ik, &iv, 0); });
    if (rc != 0) return w.Failed(rc, w.path);
  }
  return kOk;
}

}  // namespace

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
  const int rc = w->Lmdb([&] { return mdb_put(w->txn, w->records, &k, &v, MDB_APPEND); });
  if (rc != 0) return w->Failed(rc, w->path);
  if (w->updating) {
    const int code = AddToIndexes(*w, static_cast<const char*>(record), w->next_id);
    if (code != kOk) return code;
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
  int rc = w->Lmdb([&] { return mdb_put(w->txn, w->meta, &mk, &mv, MDB_NOOVERWRITE); });
  if (rc == MDB_KEYEXIST) {
    return Fail(kDuplicateValue, "index " + std::string(index) + " exists already");
  }
  if (rc != 0) return w->Failed(rc, w->path);

  MDB_dbi dbi;
  const std::string name = IndexName(w->table, index);
  rc = w->Lmdb([&] { return mdb_dbi_open(w->txn, name.c_str(), MDB_CREATE, &dbi); });
  if (rc != 0) return w->Failed(rc, w->path);
  // Entries arrive in key order and are appended: a sorted append fills
  // each page and never splits. They go into the batches as records do.
  class WriterSink : public IndexSink {
   public:
    explicit WriterSink(TorvIsamWriter& writer) : w_(writer) {}
    ~WriterSink() override {
      if (cursor_ != nullptr && cursor_txn_ == w_.txn && !w_.broken) mdb_cursor_close(cursor_);
    }
    MDB_txn* Transaction() override { return w_.txn; }
    // Through one cursor per batch: a put of its own would set up a cursor
    // for every entry. A commit ends the batch's cursors with it.
    int Append(MDB_dbi into, const MDB_val& key, const MDB_val& value) override {
      if (cursor_ == nullptr || cursor_txn_ != w_.txn || cursor_dbi_ != into) {
        if (cursor_ != nullptr && cursor_txn_ == w_.txn) mdb_cursor_close(cursor_);
        cursor_ = nullptr;
        const int opened = w_.Lmdb([&] { return mdb_cursor_open(w_.txn, into, &cursor_); });
        if (opened != 0) return w_.Failed(opened, w_.path);
        cursor_txn_ = w_.txn;
        cursor_dbi_ = into;
      }
      MDB_val k = key;
      MDB_val v = value;
      const int put = w_.Lmdb([&] { return mdb_cursor_put(cursor_, &k, &v, MDB_APPEND); });
      if (put != 0) return w_.Failed(put, w_.path);
      if (++w_.in_batch >= kBatch) return Next();
      return kOk;
    }
    MDB_env* Environment() override { return w_.env; }
    int CommitBatch() override { return Next(); }

   private:
    int Next() {
      cursor_ = nullptr;  // the commit ends it
      return w_.NextBatch();
    }

    TorvIsamWriter& w_;
    MDB_cursor* cursor_ = nullptr;
    MDB_txn* cursor_txn_ = nullptr;
    MDB_dbi cursor_dbi_ = 0;
  };
  WriterSink sink(*w);
  return BuildIndex(sink, w->records, w->next_id - 1, def, dbi, w->path);
}

int Commit(TorvIsamWriter* w) {
  if (w == nullptr) return Fail(kIllegalFunctionCall, "commit: no writer");
  std::unique_ptr<TorvIsamWriter> owned(w);
  if (w->broken) return w->Failed(kTripped, w->path);
  int rc = w->Lmdb([&] { return mdb_txn_commit(w->txn); });
  if (rc == kTripped) return w->Failed(rc, w->path);  // the destructor aborts it
  w->txn = nullptr;
  if (rc != 0) {
    // The old meta page still stands, so pages the commit appended before
    // it failed are no part of the database: they go at once.
    if (w->updating) (void)truncate(w->path.c_str(), w->opened_length);
    return FromWrite(rc, w->path);
  }
  // A change in place commits with LMDB's own syncs (its pages, then the
  // meta page that makes them the database), so a failure above means the
  // file is as it was and success means the change is on the disk. A new
  // database was written without them, batch by batch, and is synced here.
  if (w->updating) return kOk;
  rc = w->Lmdb([&] { return mdb_env_sync(w->env, 1); });
  if (rc != 0) return w->Failed(rc, w->path);
  return kOk;
}

void Abort(TorvIsamWriter* w) { delete w; }

}  // namespace torvisam
