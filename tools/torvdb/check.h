// `torvdb check`: reads a whole collection back and says what is wrong
// with it. Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "command.h"
#include "store/collection_check.h"

namespace torvdb {

using CheckReport = store::CollectionReport;

// Checks the collection in `dir` as every writer does before a change
// (store/collection_check.h). Returns the error when the collection
// cannot be opened at all; otherwise OK with what is wrong in `report`.
using store::CheckCollection;

int RunCheck(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
