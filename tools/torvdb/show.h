// `torvdb show`: the program's article file, from the command line. It
// opens the collection read-only and writes what the program would.
#pragma once

#include "command.h"

namespace torvdb {

// Prints the article file of NUMBER (--utf8: converted; --raw: the stored
// body). Returns 0, 1 when the collection or the number is not there or
// the output fails, 2 for a bad command line.
int RunShow(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
