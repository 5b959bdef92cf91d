// The source paths a collection remembers, for the writers that name each
// article by its source (`torvdb search` and `torvdb list`).
#pragma once

#include "base/status.h"
#include "output.h"
#include "store/engine.h"

namespace torvdb {

// Has `writer`'s JSON lines name each article's source when the collection
// of `table` remembers its sources (a collection made by build, add or
// sync); leaves it alone for one that does not. Fails with
// kCollectionDamaged when what it remembers is damaged.
base::Status WithSources(store::Engine& table, RecordWriter& writer);

}  // namespace torvdb
