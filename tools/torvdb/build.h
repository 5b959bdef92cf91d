// `torvdb build`: article source files in (source.h), a collection out.
// Every source is read and checked before anything is written; only a build
// with no problem reaches the CollectionBuilder, which swaps the new
// collection in at the end. A last line sums up: articles written, the
// article count of the collection replaced, warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// What `build` and `add` take from their command line.
struct SourcePlan {
  std::string dir;  // --out, "." by default
  SourceOptions options;
  std::vector<ArticleSource> articles;  // from PlanBuild
  std::size_t warnings = 0;             // written to the error stream
};

// Takes --out and the source options (SourceOptionsFrom) of `command`
// ("build" or "add"), then reads and checks the sources its operands name
// into `plan`, writing each warning. Returns kExitOk when the articles may
// be written; kExitUsage after a usage error; kExitFailure after writing
// the problems (the first 50, then how many more) and "refused (N
// problems); " + `untouched`, when there is one or the operands hold no
// source.
int PlanSources(const Invocation& invocation, const Streams& streams, std::string_view command,
                std::string_view untouched, SourcePlan& plan);

int RunBuild(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
