// Opening the LMDB environment of a database file, the same way for the
// reader and the writer, and what the file system says about room.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>

namespace torvisam {

// Named databases an environment may hold: the meta one, per table its
// records and its indexes, and the user's named databases.
inline constexpr unsigned kMaxDbs = 64;

// Whether the file system holding `path` (a file, or where it would be
// made) has (next to) no room left.
bool NoRoomLeft(const std::string& path);

// Opens the file `path` as an environment with `flags` (MDB_NOSUBDIR
// added); a map_size of 0 takes the one stored in the file. 0, or the code
// for LMDB's error with last_error set. LMDB's open runs under the fault
// guard: setting up the lock file writes to a map of it, which on a full
// disk cannot grow and faults. That is kDiskFull (kDeviceIoError when the
// file system has room after all); the half-open environment is then left
// as it is, since closing it would meet the fault again, and a lock file
// the open made is removed.
int OpenEnv(const char* path, unsigned flags, uint64_t map_size, MDB_env** out);

}  // namespace torvisam
