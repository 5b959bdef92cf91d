// Opening the LMDB environment of a database file, the same way for the
// reader and the writer.
#pragma once

#include <lmdb.h>

#include <cstdint>

namespace torvisam {

// Named databases an environment may hold: the meta one, and per table its
// records and its indexes.
inline constexpr unsigned kMaxDbs = 64;

// Opens the file `path` as an environment with `flags` (MDB_NOSUBDIR
// added); a map_size of 0 takes the one stored in the file. 0, or the code
// for LMDB's error with last_error set.
int OpenEnv(const char* path, unsigned flags, uint64_t map_size, MDB_env** out);

}  // namespace torvisam
