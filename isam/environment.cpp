#include "isam/environment.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include "isam/failure.h"
#include "isam/guard.h"

namespace torvisam {
namespace {

// Less room than this on a file system is none: LMDB needs whole pages,
// and a lock file two of them.
constexpr uint64_t kNoRoomLeft = uint64_t{64} << 10;

}  // namespace

bool NoRoomLeft(const std::string& path) {
  struct statvfs fs;
  std::string at = path;
  // The directory's file system, for a file that may not be there.
  if (statvfs(at.c_str(), &fs) != 0) {
    const size_t slash = at.rfind('/');
    at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
    if (statvfs(at.c_str(), &fs) != 0) return false;
  }
  const uint64_t free_blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return free_blocks * fs.f_frsize < kNoRoomLeft;
}

int OpenEnv(const char* path, unsigned flags, uint64_t map_size, MDB_env** out) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc != 0) return FromLmdb(rc, path);
  rc = mdb_env_set_maxdbs(env, kMaxDbs);
  if (rc == 0 && map_size != 0) rc = mdb_env_set_mapsize(env, map_size);
  if (rc != 0) {
    mdb_env_close(env);
    return FromLmdb(rc, path);
  }
  const std::string lock = std::string(path) + "-lock";
  const bool had_lock = (flags & MDB_NOLOCK) != 0 || access(lock.c_str(), F_OK) == 0;
  InstallFaultHandler();
  mdb_env_set_assert(env, OnLmdbAssert);
  if (!GuardedUnwatched(MapReach{}, [&] {
        rc = mdb_env_open(env, path, flags | MDB_NOSUBDIR | MDB_NOTLS, 0644);
      })) {
    if (!had_lock) unlink(lock.c_str());
    if (NoRoomLeft(path)) {
      return Fail(kDiskFull, std::string(path) + ": no space left on the file system for " + lock);
    }
    return Fail(kDeviceIoError, std::string(path) + ": " + LastFault());
  }
  if (rc != 0) {
    mdb_env_close(env);
    return FromLmdb(rc, path);
  }
  *out = env;
  return kOk;
}

}  // namespace torvisam
