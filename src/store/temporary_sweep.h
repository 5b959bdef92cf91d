// The sweep of what interrupted builds left: their temporary files
// (.torvdb.mdb.tmp-XXXXXX, with its -lock file, and .torvdb.dat.tmp-XXXXXX)
// that no running build holds. A build holds the flock of each of its files
// as long as it runs, so a running one's are left alone.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace store {

// Removes the abandoned temporary files in `dir`; returns how many went.
int RemoveAbandonedTemporaryFiles(const std::string& dir,
                                  platform::FileSystem& files = platform::RealFileSystem());

}  // namespace store
