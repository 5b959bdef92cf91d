/*
 * A failure's code travels in the return value while its words stay in this thread's last_error,
 * which Fail overwrites and NamingFile may extend.
 */
#include "isam/failure.h"

#include <lmdb.h>

namespace torvisam {

thread_local std::string last_error;

int Fail(int code, std::string detail) {
  last_error = std::move(detail);
  return code;
}

int NamingFile(int code, const char* path) {
  if (code == kOk || path == nullptr || *path == '\0') return code;
  // rfind limited to position 0 is a prefix test: words that already begin with the path, as
  // FromLmdb(rc, path) makes them, do not get it twice.
  if (last_error.rfind(path, 0) != 0) {
    last_error = std::string(path) + (last_error.empty() ? "" : ": ") + last_error;
  }
  return code;
}

int FromLmdb(int rc, std::string_view what) {
  int code = TorvIsamCodeForErrno(rc);
  switch (rc) {
    case MDB_MAP_FULL:
      code = kDiskFull;
      break;
    case MDB_INVALID:
    case MDB_CORRUPTED:
    case MDB_VERSION_MISMATCH:
    case MDB_PAGE_NOTFOUND:
    case MDB_INCOMPATIBLE:
      code = kDatabaseNeedsRepair;
      break;
    default:
      break;
  }
  return Fail(code, std::string(what) + ": " + mdb_strerror(rc));
}

}  // namespace torvisam
