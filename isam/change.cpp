// The change of an existing TORVISAM database in place (isam/writer.h):
// opened in one write transaction after the whole file passed the
// reader's checks (isam/change_check.h), records inserted and deleted with
// every index kept in step, and the text binding.

#include <errno.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "isam/change_check.h"
#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/writer.h"
#include "isam/writer_state.h"

namespace torvisam {
namespace {

// Opens the environment for writing, with room for the change, and finds
// its map among the process's mappings so the guard knows a fault there
// as a damaged page.
int OpenForChange(TorvIsamWriter& w, const struct stat& file) {
  // The lock spans the snapshot, the open and the search for the new map, so another thread that
  // maps a file under the same lock cannot slip a mapping in between that would be taken for this
  // one.
  std::lock_guard<std::mutex> lock(MapsLock());
  const std::vector<Mapping> before = CurrentMappings();
  int code = OpenEnv(w.path.c_str(), 0, 0, &w.env);
  if (code != kOk) return code;
  // Room is made before the map's size is read, so the search below looks for the map at the size
  // it ends up with. It also comes before the transaction begins, since LMDB lets a map be resized
  // only while the process has no transaction active in it.
  code = w.EnsureRoom();
  if (code != kOk) return code;
  MDB_envinfo info;
  const int rc = w.Lmdb([&] { return mdb_env_info(w.env, &info); });
  if (rc != 0) return w.Failed(rc, w.path);
  // Without a map found, faults are still known by LMDB's code.
  if (!FindNewMap(before, file.st_dev, file.st_ino, info.me_mapsize, w.reach)) w.reach = {};
  return kOk;
}

// The stored description, which must be the caller's: a change writes
// whole stored records.
int CheckDescription(TorvIsamWriter& w) {
  // Needs w.meta open already, which is why OpenRecords calls this only after opening the meta
  // database.
  const std::string table_key = TableKey(w.table);
  MDB_val k = Val(table_key);
  MDB_val v;
  const int rc = w.Lmdb([&] { return mdb_get(w.txn, w.meta, &k, &v); });
  if (rc == MDB_NOTFOUND) return Fail(kTableNotFound, w.path + " holds no table " + w.table);
  if (rc != 0) return w.Failed(rc, w.table);
  std::vector<Column> stored;
  const int code = ParseDescription(static_cast<const uint8_t*>(v.mv_data), v.mv_size, stored);
  // A stored description that does not parse is damage in the file, not a caller's mistake, so the
  // parser's code is replaced. Its message is kept: the new text is built from last_error before
  // Fail runs.
  if (code != kOk) return Fail(kDatabaseNeedsRepair, "stored description: " + last_error);
  // Differing counts make this false at once, which also keeps the loop from indexing past the
  // shorter list. Columns are compared position by position, so the same columns in another order
  // are refused.
  bool same = stored.size() == w.columns.size();
  for (size_t i = 0; same && i < stored.size(); ++i) {
    same = SameName(stored[i].name, w.columns[i].name) && stored[i].type == w.columns[i].type &&
           stored[i].width == w.columns[i].width;
  }
  if (!same) return Fail(kTypeMismatch, "the description differs from the stored table");
  return kOk;
}

// The meta and records databases, and the id the next record gets.
int OpenRecords(TorvIsamWriter& w) {
  // Flags of 0 leave out MDB_CREATE, so a missing database comes back as MDB_NOTFOUND instead of
  // being made. Without the meta database the file simply holds no such table; with the table
  // described but its records database gone, further down, the file is damaged.
  int rc = w.Lmdb([&] { return mdb_dbi_open(w.txn, kMetaDatabase, 0, &w.meta); });
  if (rc == MDB_NOTFOUND) return Fail(kTableNotFound, w.path + " holds no table " + w.table);
  if (rc != 0) return w.Failed(rc, kMetaDatabase);
  const int code = CheckDescription(w);
  if (code != kOk) return code;
  const std::string records = RecordsName(w.table);
  rc = w.Lmdb([&] { return mdb_dbi_open(w.txn, records.c_str(), 0, &w.records); });
  if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, w.table + " has no records database");
  if (rc != 0) return w.Failed(rc, w.table);
  MDB_val k, v;
  uint64_t last = 0;
  // Ids are stored big-endian, so LMDB's byte order is their numeric order and the last key holds
  // the highest id. With 41 as the last id the next record gets 42; in an empty table MDB_LAST
  // finds nothing, last stays 0 and the next id is 1. The key is decoded inside the guarded call
  // because its bytes lie in the map, where a damaged page can fault.
  rc = w.Lmdb([&] {
    MDB_cursor* cursor = nullptr;
    int got = mdb_cursor_open(w.txn, w.records, &cursor);
    if (got != 0) return got;
    got = mdb_cursor_get(cursor, &k, &v, MDB_LAST);
    if (got == 0 && k.mv_size == kIdLength)
      last = GetBigEndian(static_cast<const char*>(k.mv_data));
    mdb_cursor_close(cursor);
    return got;
  });
  if (rc != 0 && rc != MDB_NOTFOUND) return w.Failed(rc, w.path);
  w.next_id = last + 1;
  return kOk;
}

// The names and columns of the table's indexes, from the meta database.
int ReadIndexNames(TorvIsamWriter& w, std::vector<std::string>& names,
                   std::vector<std::string>& columns) {
  // With an empty index name this is the prefix shared by the keys of the table's index
  // descriptions. Keys are sorted, so those entries lie together: MDB_SET_RANGE lands on the first
  // and the walk stops at the first key without the prefix. What follows the prefix is the index's
  // name.
  const std::string prefix = IndexKey(w.table, "");
  MDB_cursor* cursor = nullptr;
  int rc = w.Lmdb([&] { return mdb_cursor_open(w.txn, w.meta, &cursor); });
  if (rc != 0) return w.Failed(rc, w.path);
  MDB_val k = Val(prefix);
  MDB_val v;
  for (MDB_cursor_op op = MDB_SET_RANGE;; op = MDB_NEXT) {
    rc = w.Lmdb([&] { return mdb_cursor_get(cursor, &k, &v, op); });
    if (rc != 0) break;
    const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size);
    if (key.substr(0, prefix.size()) != prefix) break;
    names.emplace_back(key.substr(prefix.size()));
    columns.emplace_back(static_cast<const char*>(v.mv_data), v.mv_size);
  }
  // After a trip the cursor is not handed to LMDB again; on every other way out of the loop it is
  // closed.
  if (rc != kTripped) mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return w.Failed(rc, w.path);
  return kOk;
}

// Every index of the table, each taking new entries in the form of those
// there (the reader takes either).
int OpenIndexes(TorvIsamWriter& w) {
  std::vector<std::string> names, columns;
  int code = ReadIndexNames(w, names, columns);
  if (code != kOk) return code;
  for (size_t i = 0; i < names.size(); ++i) {
    TorvIsamWriter::Index index;
    index.name = names[i];
    code = ParseIndexColumns(columns[i], w.columns, index.def);
    if (code != kOk) return Fail(kDatabaseNeedsRepair, "index description: " + last_error);
    const std::string data = IndexName(w.table, index.name);
    int rc = w.Lmdb([&] { return mdb_dbi_open(w.txn, data.c_str(), 0, &index.dbi); });
    if (rc == MDB_NOTFOUND)
      return Fail(kDatabaseNeedsRepair, "index " + index.name + " has no data");
    if (rc != 0) return w.Failed(rc, index.name);
    size_t first_value = 0;
    // Only the size of the first entry's value is wanted, as the sample of the form the index's
    // entries have. An empty index leaves it at 0.
    rc = w.Lmdb([&] {
      MDB_cursor* cursor = nullptr;
      int got = mdb_cursor_open(w.txn, index.dbi, &cursor);
      if (got != 0) return got;
      MDB_val k, v;
      got = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
      if (got == 0) first_value = v.mv_size;
      mdb_cursor_close(cursor);
      return got;
    });
    if (rc != 0 && rc != MDB_NOTFOUND) return w.Failed(rc, index.name);
    // A first entry with a value sets the flag, provided the definition has rest bytes to store;
    // an empty value or an empty index clears it.
    index.covering = first_value != 0 && index.def.rest_length != 0;
    w.indexes.push_back(std::move(index));
  }
  return kOk;
}

}  // namespace

// Each step relies on the one before: the file is checked whole before it is opened for writing,
// OpenRecords needs the transaction, and OpenIndexes reads the meta database that OpenRecords
// opened. The writer is handed over only on success and then belongs to the caller; on a failure
// after the argument check *out is null and the writer is destroyed here.
int OpenDatabase(const char* database, const char* table, const uint8_t* description,
                 size_t description_length, TorvIsamWriter** out) {
  last_error.clear();
  if (database == nullptr || table == nullptr || out == nullptr) {
    return Fail(kIllegalFunctionCall, "open_database: null argument");
  }
  *out = nullptr;
  auto w = std::make_unique<TorvIsamWriter>();
  int code = w->Describe(database, table, description, description_length);
  if (code != kOk) return code;
  // DeleteEqual refuses a writer without this mark.
  w->updating = true;
  // Like the reader, never make a database here: a missing or empty file
  // is reported as it is.
  struct stat st;
  if (stat(database, &st) != 0) {
    if (errno == ENOENT) return Fail(kFileNotFound, std::string(database) + ": no such database");
    // LMDB's own calls return plain errno values beside their own codes, so the same translation
    // serves for a failed stat.
    return FromLmdb(errno, database);
  }
  if (!S_ISREG(st.st_mode))
    return Fail(kBadFileName, std::string(database) + ": not a regular file");
  if (st.st_size == 0)
    return Fail(kDatabaseNeedsRepair, std::string(database) + ": the file is empty");
  w->opened_length = st.st_size;
  // Nothing is written to a file that is not whole.
  code = CheckBeforeChange(database, table, description, description_length);
  if (code == kOk) code = OpenForChange(*w, st);
  if (code == kOk) {
    // Flags of 0 begin a write transaction. LMDB allows one at a time, so this waits while another
    // writer is active. The deletes and the text binding all run in this transaction.
    const int rc = w->Lmdb([&] { return mdb_txn_begin(w->env, nullptr, 0, &w->txn); });
    if (rc != 0) code = w->Failed(rc, database);
  }
  if (code == kOk) code = OpenRecords(*w);
  if (code == kOk) code = OpenIndexes(*w);
  if (code != kOk) return NamingFile(code, database);
  *out = w.release();
  return kOk;
}

namespace {

// The ids of the records whose first column of `index` is `padded`: read
// first, since the deletes change the index being read.
int FindIds(TorvIsamWriter& w, const TorvIsamWriter::Index& index, const std::string& padded,
            std::vector<uint64_t>& ids) {
  MDB_cursor* cursor = nullptr;
  int rc = w.Lmdb([&] { return mdb_cursor_open(w.txn, index.dbi, &cursor); });
  if (rc != 0) return w.Failed(rc, w.path);
  MDB_val k = Val(padded);
  MDB_val v;
  for (MDB_cursor_op op = MDB_SET_RANGE;; op = MDB_NEXT) {
    rc = w.Lmdb([&] { return mdb_cursor_get(cursor, &k, &v, op); });
    if (rc != 0) break;
    // The length is tested first, so the id read below stays inside the key. With a key_length of
    // 15 and a padded value of 10 bytes, bytes 0 to 9 must match, bytes 10 to 14 may differ, and
    // the id is read from offset 15.
    if (k.mv_size != index.def.key_length + kIdLength ||
        std::memcmp(k.mv_data, padded.data(), padded.size()) != 0) {
      break;
    }
    ids.push_back(GetBigEndian(static_cast<const char*>(k.mv_data) + index.def.key_length));
  }
  if (rc != kTripped) mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return w.Failed(rc, w.path);
  return kOk;
}

// Deletes the record of id `id` from the table and every index.
int DeleteRecord(TorvIsamWriter& w, const std::string& index, uint64_t id) {
  char id_bytes[kIdLength];
  PutBigEndian(id, id_bytes);
  MDB_val rk = Val(id_bytes, sizeof id_bytes);
  MDB_val rv;
  int rc = w.Lmdb([&] { return mdb_get(w.txn, w.records, &rk, &rv); });
  if (rc == MDB_NOTFOUND) return Fail(kDatabaseNeedsRepair, index + " names a missing record");
  if (rc != 0) return w.Failed(rc, w.path);
  if (rv.mv_size != w.record_length)
    return Fail(kDatabaseNeedsRepair, "record of the wrong length");
  // Copied out of the map, because LMDB's pointers hold only until the next write in the
  // transaction and the deletes below are such writes.
  const std::vector<char> record(static_cast<const char*>(rv.mv_data),
                                 static_cast<const char*>(rv.mv_data) + rv.mv_size);
  std::vector<char> index_key;
  for (const TorvIsamWriter::Index& each : w.indexes) {
    index_key.resize(each.def.key_length + kIdLength);
    // The index entry is found by rebuilding its key from the stored record. The id at its end
    // makes the key unique, so records with equal column values keep their own entries.
    BuildKey(each.def, record.data(), id, index_key.data());
    MDB_val ik = Val(index_key.data(), index_key.size());
    rc = w.Lmdb([&] { return mdb_del(w.txn, each.dbi, &ik, nullptr); });
    if (rc == MDB_NOTFOUND)
      return Fail(kDatabaseNeedsRepair, "index " + each.name + " misses a record");
    if (rc != 0) return w.Failed(rc, w.path);
  }
  // The key still points at id_bytes on the stack, not into the map, so the index deletes have not
  // disturbed it.
  rc = w.Lmdb([&] { return mdb_del(w.txn, w.records, &rk, nullptr); });
  return rc == 0 ? kOk : w.Failed(rc, w.path);
}

}  // namespace

// Finds the ids through the named index, then removes each record from the table and all indexes.
// No match is a success with a count of 0.
int DeleteEqual(TorvIsamWriter* w, const char* index, const char* key, size_t key_length,
                uint64_t* deleted) {
  last_error.clear();
  if (w == nullptr || index == nullptr || (key == nullptr && key_length != 0)) {
    return Fail(kIllegalFunctionCall, "delete_equal: null argument");
  }
  if (deleted != nullptr) *deleted = 0;
  if (!w->updating) return Fail(kIllegalFunctionCall, "delete_equal: not an opened database");
  if (w->broken) return w->Failed(kTripped, w->path);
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
  // Blanks fill the key to the column's full width, so the whole column must match and not just
  // its start: DISK in a column of 10 gets six blanks and does not match DISKETTE.
  padded.resize(first.width, ' ');
  std::vector<uint64_t> ids;
  int code = FindIds(*w, *found, padded, ids);
  if (code != kOk) return code;
  for (const uint64_t id : ids) {
    // The first failure ends the loop. Records deleted before it stay deleted in the open
    // transaction, and the caller's count remains 0.
    code = DeleteRecord(*w, index, id);
    if (code != kOk) return code;
  }
  if (deleted != nullptr) *deleted = ids.size();
  return kOk;
}

int BindText(TorvIsamWriter* w, uint64_t length, uint64_t fingerprint) {
  last_error.clear();
  if (w == nullptr) return Fail(kIllegalFunctionCall, "bind_text: no writer");
  char value[kTextBindingLength];
  // The length takes bytes 0 to 7 and the fingerprint follows from byte 8, both little-endian
  // whatever the machine.
  PutLittleEndian(length, value);
  PutLittleEndian(fingerprint, value + 8);
  const std::string key = TextKey(w->table);
  MDB_val k = Val(key);
  MDB_val v = Val(value, sizeof value);
  // Without MDB_NOOVERWRITE the put replaces a binding already stored, so a table has one at most.
  const int rc = w->Lmdb([&] { return mdb_put(w->txn, w->meta, &k, &v, 0); });
  return rc == 0 ? kOk : w->Failed(rc, w->path);
}

}  // namespace torvisam
