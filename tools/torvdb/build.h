// `torvdb build`: article source files in, a collection out. Every source is
// read and checked before anything is written; only a build with no problem
// reaches the CollectionBuilder, which swaps the new collection in at the
// end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "cli.h"
#include "source.h"

namespace torvdb {

// The source files named by `sources`: a file stands for itself, a
// directory for every regular file below it, in name order, skipping
// hidden names and the files of a collection (torvdb.mdb, torvdb.dat). Appends a problem for a
// source that does not exist or cannot be listed.
std::vector<std::string> CollectSourceFiles(const std::vector<std::string>& sources,
                                            std::vector<SourceProblem>& errors);

// Reads and checks `files`. Returns the articles in ascending number order,
// each with its place in the text file known to fit; every problem is
// appended to `errors` (the build must not go on when there is one):
// unreadable files, bad headers, duplicate numbers (naming both files; 42
// and 042 are the same number) and
// a text file that would pass store::kMaxTextLength bytes.
std::vector<ArticleSource> PlanBuild(const std::vector<std::string>& files, bool truncate,
                                     std::vector<SourceProblem>& errors,
                                     std::vector<SourceProblem>& warnings);

// Reads the body of `article` (from PlanBuild) into `body`. Fails with the
// system's error, or kDeviceIoError when the file changed since it was read.
base::Status ReadArticleBody(const ArticleSource& article, std::string& body);

// Writes `articles` (from PlanBuild, without problems) as the collection in
// `dir`, created when missing. The old collection stays when this fails.
base::Status WriteCollection(const std::string& dir, const std::vector<ArticleSource>& articles);

int RunBuild(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
