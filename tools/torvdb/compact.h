// `torvdb compact`: the text file rewritten without the bytes no article
// points at (bodies that remove and replace left behind, and what an
// interrupted add appended), swapped in as a build swaps, so a kill at any
// point leaves the old collection or the new one. Run on a collection whose
// last change was cut short, it completes that change first.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "command.h"
#include "platform/file_system.h"

namespace torvdb {

struct CompactCounts {
  int64_t articles = 0;
  int64_t text_before = 0;  // bytes in torvdb.dat before
  int64_t text_after = 0;
};

// Rewrites the collection in `dir` as a build of its articles would write
// it: bodies back to back in ascending number order. Holds the directory's
// lock from the first read to the swap, so no change made meanwhile is
// lost. Fails as store::OpenCollection and store::CollectionBuilder do;
// then the old collection stays.
base::Status CompactCollection(platform::FileSystem& fs, const std::string& dir,
                               CompactCounts& counts);

int RunCompact(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
