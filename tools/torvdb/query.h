// `torvdb search` and `torvdb show`: the program's own title and content
// scans and its article file, from the command line. They open the
// collection read-only and print what the program would list or write, in
// the forms of output.h.
#pragma once

#include "cli.h"

namespace torvdb {

// Prints the hits of --title or --content, at most --limit of them.
// Returns 0 when something matched, 1 when nothing did, 2 on any error.
int RunSearch(const Invocation& invocation, const Streams& streams);

// Prints the article file of NUMBER (--utf8: converted; --raw: the stored
// body). Returns 0, 1 when the collection or the number is not there or
// the output fails, 2 for a bad command line.
int RunShow(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
