// `torvdb build`: article source files in (source.h), a collection out.
// Every source is read and checked before anything is written; only a build
// with no problem reaches the CollectionBuilder, which swaps the new
// collection in at the end. A last line sums up: articles written, the
// article count of the collection replaced, warnings.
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

// One article of a planned build: where it comes from and what it holds.
// Bodies are kept from checking to writing up to a memory budget; past it a
// body is read (and, when it needs converting, parsed) again from its file.
struct ArticleSource {
  std::string path;
  Article article;  // its body, when kept
  bool body_kept = false;
  int64_t body_length = 0;
  // At or above 0: the body is body_length bytes of the file from here, as
  // they stand (a large file that needs no conversion, read only when
  // written). -1: the file is parsed again when written.
  int64_t body_offset = -1;
};

// Reads and checks `files` with `options`. Returns the articles in ascending
// number order; every problem is appended to `errors` (the build must not go
// on when there is one): unreadable files, bad headers, duplicate numbers
// (naming both files; 42 and 042 are the same number) and a text file that
// would pass store::kMaxTextLength bytes. Conversions, cuts and skipped
// files that are not text go to `warnings`. Bodies are kept for writing up
// to `kept_bytes` in all.
inline constexpr int64_t kKeptBodyBudget = 256 * 1024 * 1024;
std::vector<ArticleSource> PlanBuild(const std::vector<std::string>& files,
                                     const SourceOptions& options,
                                     std::vector<SourceProblem>& errors,
                                     std::vector<SourceProblem>& warnings,
                                     int64_t kept_bytes = kKeptBodyBudget);

// Writes `articles` (from PlanBuild with the same `options`, without
// problems) as the collection in `dir`, created when missing. The old
// collection stays when this fails, also when a source changed since it was
// planned.
base::Status WriteCollection(const std::string& dir, const std::vector<ArticleSource>& articles,
                             const SourceOptions& options);

// The body of `source` (from PlanBuild with the same `options`) into
// `body`: kept, or read (and parsed) again from its file. Fails with the
// system's error, or kDeviceIoError when the file changed since it was
// planned.
base::Status ReadArticleBody(const ArticleSource& source, const SourceOptions& options,
                             std::string& body);

// The source options of `build` and `add` from their command line: --raw,
// --strict, --truncate, --number-from-name and --format. False after writing
// a usage error for a --format that names no format.
bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, SourceOptions& options);

int RunBuild(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
