// `torvdb search`: the program's own title and content scans, from the
// command line. It opens the collection read-only and prints what the
// program would list, in the forms of output.h.
#pragma once

#include "command.h"

namespace torvdb {

// Prints the hits of --title or --content, at most --limit of them.
// Returns 0 when something matched, 1 when nothing did, 2 on any error.
int RunSearch(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
