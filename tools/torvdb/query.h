// `torvdb search` and `torvdb show`: the program's own title and content
// scans and its article file, from the command line. They open the
// collection read-only as the program's table and text file
// (store::ArticleTable, store::ArticleText) and print what the program would
// list or write.
#pragma once

#include <string>

#include "base/status.h"
#include "cli.h"

namespace torvdb {

// Opens the collection in `dir` read-only as store::ArticleTable and
// store::ArticleText. kFileNotFound when it has no collection; nothing is
// created.
base::Status OpenArticleStore(const std::string& dir);

int RunSearch(const Invocation& invocation, const Streams& streams);
int RunShow(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
