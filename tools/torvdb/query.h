// `torvdb search` and `torvdb show`: the program's own title and content
// scans and its article file, from the command line. They open the
// collection read-only and print what the program would list or write, in
// the forms of output.h.
#pragma once

#include "base/status.h"
#include "command.h"
#include "output.h"
#include "store/engine.h"

namespace torvdb {

// Has `writer`'s JSON lines name each article's source when the collection
// of `table` remembers its sources (a collection made by build, add or
// sync); leaves it alone for one that does not. Fails with
// kCollectionDamaged when what it remembers is damaged.
base::Status WithSources(store::Engine& table, RecordWriter& writer);

// Prints the hits of --title or --content, at most --limit of them.
// Returns 0 when something matched, 1 when nothing did, 2 on any error.
int RunSearch(const Invocation& invocation, const Streams& streams);

// Prints the article file of NUMBER (--utf8: converted; --raw: the stored
// body). Returns 0, 1 when the collection or the number is not there or
// the output fails, 2 for a bad command line.
int RunShow(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
