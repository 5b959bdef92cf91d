/*
 * Clears a directory of leftover build files in two passes over one listing. Names are first
 * sorted into temporaries and lock files; the temporaries go first, because a lock file is removed
 * only once its database is seen to be gone. Failures are not reported: a file that could not be
 * removed is just left out of the count.
 */
#include "store/temporary_sweep.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "store/collection_paths.h"

namespace store {
namespace {

// ".torvdb.mdb.tmp-XXXXXX" or ".torvdb.dat.tmp-XXXXXX", with the six
// characters mkostemp picks; `lock` for the LMDB lock file of the first.
bool IsTemporaryName(std::string_view name, bool& lock) {
  constexpr std::string_view kSuffix = "-lock";
  lock = name.size() > kSuffix.size() && name.ends_with(kSuffix);
  if (lock) name.remove_suffix(kSuffix.size());
  constexpr std::string_view kDatabasePrefix = ".torvdb.mdb.tmp-";
  constexpr std::string_view kTextPrefix = ".torvdb.dat.tmp-";
  std::string_view rest;
  // Only the database form may carry "-lock", so ".torvdb.dat.tmp-abc123-lock" is turned down.
  if (name.starts_with(kDatabasePrefix)) {
    rest = name.substr(kDatabasePrefix.size());
  } else if (!lock && name.starts_with(kTextPrefix)) {
    rest = name.substr(kTextPrefix.size());
  } else {
    return false;
  }
  return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

int RemoveAbandonedTemporaryFiles(const std::string& dir, platform::FileSystem& files) {
  const std::string where = Shown(dir);
  std::vector<std::string> names;
  if (!files.List(where, names).ok()) return 0;
  std::vector<std::string> temporaries;
  std::vector<std::string> locks;
  for (const std::string& name : names) {
    bool lock = false;
    if (IsTemporaryName(name, lock)) (lock ? locks : temporaries).push_back(name);
  }
  int removed = 0;
  for (const std::string& name : temporaries) {
    bool gone = false;
    // An ok status alone does not count, since the call can succeed and leave the file; `gone`
    // tells the two apart.
    if (files.RemoveIfUnlocked(where + "/" + name, gone).ok() && gone) ++removed;
  }
  // An LMDB lock file goes with its database: when that is gone, so is it.
  for (const std::string& name : locks) {
    const std::string path = where + "/" + name;
    platform::FileInfo database;
    // The 5 is the length of "-lock". A failed look keeps the lock file, as its database may still
    // be there.
    if (!files.Look(path.substr(0, path.size() - 5), platform::Follow::kNoLinks, database).ok() ||
        database.exists) {
      continue;
    }
    platform::FileInfo lock;
    // Looked up afresh, so a lock file that vanished since the listing is not counted.
    if (files.Look(path, platform::Follow::kNoLinks, lock).ok() && lock.exists &&
        files.Remove(path).ok()) {
      ++removed;
    }
  }
  return removed;
}

}  // namespace store
