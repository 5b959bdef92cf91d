// `torvdb sync`: a collection brought in line with its source folders in
// one crash-safe change, as `add` and `remove` make theirs: sources new to
// the collection are added, changed ones replaced, vanished ones removed.
// A source is unchanged when its size and modification time are those the
// collection remembers, or, when only the time differs, its bytes hash the
// same; so an unchanged tree costs a look at each file and a walk of what
// the collection remembers, and only what changed is read and parsed. A
// source that names no number keeps the one it had. Only the sources below
// the folders (and the files) named are looked at: what the collection
// remembers of others stays.
#pragma once

#include <cstdint>

#include "command.h"

namespace torvdb {

struct SyncCounts {
  int64_t added = 0;
  int64_t replaced = 0;
  int64_t removed = 0;
  int64_t renamed = 0;  // vanished, and come back under another name
  int64_t unchanged = 0;
};

int RunSync(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
