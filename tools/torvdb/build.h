// `torvdb build`: article source files in (intake/source.h), a collection
// out. Every source is read and checked before anything is written; only a
// build with no problem reaches the CollectionBuilder, which swaps the new
// collection in at the end. A last line sums up: articles written, the
// article count of the collection replaced, warnings.
#pragma once

#include "command.h"

namespace torvdb {

int RunBuild(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
