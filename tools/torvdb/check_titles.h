// The title index's part of `torvdb check` (check.h): the index, where the
// collection has one, holds one row per record of ProductIdx, in its order,
// with each record's number, origin and upper-cased title.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "store/engine.h"

namespace torvdb {

// Appends to `problems` what is wrong with the title index of `table`; a
// collection without one has nothing wrong with it. Fails only as the
// engine's reads do (then the table is closed for good).
base::Status CheckTitleIndex(store::Engine& table, std::vector<std::string>& problems);

}  // namespace torvdb
