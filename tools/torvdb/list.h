// `torvdb list`: every article of a collection, in ProductIdx order, with
// no limit, in the forms `torvdb search` prints (output.h). The collection
// is opened read-only.
#pragma once

#include "command.h"

namespace torvdb {

// Prints the collection in the operand's directory (default: the current
// one). Returns 0, 1 when the collection cannot be opened or read (what was
// printed before a read error stays printed), 2 for a bad command line.
int RunList(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
