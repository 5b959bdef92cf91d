// The title index's part of `torvdb check` (check.h): the index, where the
// collection has one, holds one row per record of ProductIdx, in its order,
// with each record's number, origin and upper-cased title. Shared with the
// writers' checks before a change (store/collection_check.h).
#pragma once

#include "store/collection_check.h"

namespace torvdb {

using store::CheckTitleIndex;

}  // namespace torvdb
