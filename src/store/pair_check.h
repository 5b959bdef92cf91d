// The pair check: whether torvdb.dat belongs to torvdb.mdb, and which table
// a reader opens while a swap is under way or was cut short (the order of
// the swap is atop store/collection.h). How far a swap got is read from the
// names, and from whether torvdb.mdb is still the old table's second name,
// never guessed from what the files hold.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/engine.h"

namespace store {

// Which files of a swap the directory holds, each by its identity (0 for
// none).
struct SwapState {
  uint64_t table = 0;
  uint64_t text = 0;
  uint64_t old_table = 0;
  uint64_t staged = 0;
  uint64_t device = 0;

  // The new table is in place and its text still waits: a swap cut short
  // between its last two renames.
  bool CutShort() const { return staged != 0 && table != 0 && table != old_table; }
  friend bool operator==(const SwapState&, const SwapState&) = default;
};

// The swap's names in `dir` as they are now (a failed look reads as no file).
SwapState ReadSwapState(const std::string& dir, platform::FileSystem& files);

// Opens the article table of `dir` on `engine` (see OpenArticleTable) and
// checks that torvdb.dat belongs to it. Where an interrupted swap left the
// new table with the old text, the old table (.torvdb.mdb.old) is opened
// instead, so the reader sees the old collection whole. Where the halves
// cannot be matched, the engine is refused and the open fails with
// kDatabaseNeedsRepair and a text naming the command that repairs it.
base::Status OpenMatchingTable(Engine& engine, const std::string& dir,
                               platform::FileSystem& files = platform::RealFileSystem());

}  // namespace store
