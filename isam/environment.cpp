#include "isam/environment.h"

#include "isam/failure.h"

namespace torvisam {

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

}  // namespace torvisam
