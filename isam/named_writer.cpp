// The writer's side of the named databases a user of the engine keeps
// besides the table (isam/torvisam.h, put_named, delete_named and
// drop_named), in the writer's transaction.

#include <lmdb.h>

#include <cstdint>
#include <string>

#include "isam/failure.h"
#include "isam/format.h"
#include "isam/writer.h"
#include "isam/writer_state.h"

namespace torvisam {
namespace {

// A value this large gets a batch of its own in a new database, with the
// map grown for it first.
constexpr uint64_t kLargeValue = uint64_t{16} << 20;

// The handle of the user's database `name` in the writer's transaction,
// made when `create` (else 0 when the file holds none).
int OpenNamedForChange(TorvIsamWriter& w, const char* name, bool check_key, size_t key_length,
                       bool create, MDB_dbi& dbi, std::string& file_name) {
  // LMDB keeps handles 0 and 1 for its own two databases, so 0 can stand for "no such database"
  // and callers test for it. The handle isn't remembered between calls: each one looks the name up
  // again, so a handle that DropNamed closed is not used a second time.
  dbi = 0;
  int code = NamedDatabase(name, check_key, key_length, file_name);
  if (code != kOk) return code;
  const int rc =
      w.Lmdb([&] { return mdb_dbi_open(w.txn, file_name.c_str(), create ? MDB_CREATE : 0, &dbi); });
  if (rc == MDB_NOTFOUND && !create) {
    dbi = 0;
    return kOk;
  }
  // LMDB answers this when the name exists in the main database as a plain entry, not as a
  // database.
  if (rc == MDB_INCOMPATIBLE)
    return Fail(kDatabaseNeedsRepair, w.path + ": " + file_name + " is of another kind");
  return rc == 0 ? kOk : w.Failed(rc, w.path + ": " + file_name);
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
  // A new database mostly gets its keys in order (a copy of another's):
  // appended, they fill each page instead of splitting it in half. A key
  // not past the last one is put as usual.
  int rc = MDB_KEYEXIST;
  if (!w->updating) rc = w->Lmdb([&] { return mdb_put(w->txn, dbi, &k, &v, MDB_APPEND); });
  if (rc == MDB_KEYEXIST) rc = w->Lmdb([&] { return mdb_put(w->txn, dbi, &k, &v, 0); });
  if (rc != 0) return w->Failed(rc, w->path + ": " + file_name);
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
  // A missing database is treated like a missing key: success, with `deleted` left at 0.
  if (code != kOk || dbi == 0) return code;
  MDB_val k = Val(key, key_length);
  const int rc = w->Lmdb([&] { return mdb_del(w->txn, dbi, &k, nullptr); });
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return w->Failed(rc, w->path + ": " + file_name);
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
  // The 1 removes the database itself and closes its handle; 0 would only empty it. A later put
  // under the same name creates it afresh.
  const int rc = w->Lmdb([&] { return mdb_drop(w->txn, dbi, 1); });
  return rc == 0 ? kOk : w->Failed(rc, w->path + ": " + file_name);
}

// Reads in the writer's own transaction, so it sees puts and deletes not yet committed.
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
  // Opened without creating, so that a lookup leaves the file unchanged.
  const int code = OpenNamedForChange(*w, database, true, key_length, false, dbi, file_name);
  if (code != kOk || dbi == 0) return code;
  MDB_val k = Val(key, key_length);
  MDB_val v;
  const int rc = w->Lmdb([&] { return mdb_get(w->txn, dbi, &k, &v); });
  if (rc == MDB_NOTFOUND) return kOk;
  if (rc != 0) return w->Failed(rc, w->path + ": " + file_name);
  *value = static_cast<const char*>(v.mv_data);
  *value_length = v.mv_size;
  *found = 1;
  // The value is not copied: it points into LMDB's pages and holds only until the next change or
  // the end of the transaction. An empty value gives length 0 with `found` 1, so `found` alone
  // tells it from a missing key.
  return kOk;
}

}  // namespace torvisam
