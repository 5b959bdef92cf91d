// `torvdb build`: article source files in (source.h), a collection out.
// Every source is read and checked before anything is written; only a build
// with no problem reaches the CollectionBuilder, which swaps the new
// collection in at the end. A last line sums up: articles written, the
// article count of the collection replaced, warnings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cli.h"
#include "platform/file_system.h"
#include "source.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {

// The source files of a build, held compactly: a build may name a million
// files, and each costs its name within its directory and a few bytes, not
// a string of its own.
class SourceFiles {
 public:
  std::size_t size() const { return dir_of_.size(); }
  bool empty() const { return dir_of_.empty(); }
  // The path of file `i`, as its directory and name make it.
  std::string Path(std::size_t i) const;

  // Appends `path`, a file named as it stands.
  void Add(const std::string& path);
  // Appends the file `name` in the directory `dir` (a path, or "" for a
  // name that stands alone).
  void Add(const std::string& dir, std::string_view name);

 private:
  std::vector<std::string> dirs_;  // each ending in a separator, or ""
  std::vector<uint32_t> dir_of_;
  std::vector<uint64_t> name_end_;  // where each name ends in names_
  std::string names_;
};

// The source files named by `sources`: a file stands for itself, a
// directory for every regular file below it, in name order, skipping
// hidden names and the files of a collection (torvdb.mdb, torvdb.dat). Appends a problem for a
// source that does not exist or cannot be listed.
SourceFiles CollectSourceFiles(const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors);

// The articles of a planned build, in ascending number order. Memory stays
// small whatever their number: per article a compact entry; its converted
// fields and body wait in an unnamed temporary file (the page cache's, not
// the process's memory), read back by position when written. Past a budget
// of bodies in that file a body is read (and, when it needs converting,
// parsed) again from its source.
class BuildPlan {
 public:
  BuildPlan() = default;
  BuildPlan(BuildPlan&& other) noexcept;
  BuildPlan& operator=(BuildPlan&& other) noexcept;
  BuildPlan(const BuildPlan&) = delete;
  BuildPlan& operator=(const BuildPlan&) = delete;
  ~BuildPlan();

  std::size_t size() const { return articles_.size(); }
  bool empty() const { return articles_.empty(); }
  // The bytes of article `i`'s body.
  int64_t body_length(std::size_t i) const { return articles_[i].body_length; }
  // The bytes of every body.
  int64_t text_length() const { return text_length_; }

  // Article `i`'s record (START and LENGTH 0) and body, `options` being
  // those it was planned with: kept, or read (and parsed) again from its
  // file. Fails with the system's error, or kDeviceIoError when the file
  // changed since it was planned.
  base::Status Read(std::size_t i, const SourceOptions& options, store::ArticleRecord& record,
                    std::string& body) const;

 private:
  friend BuildPlan PlanBuild(SourceFiles files, const SourceOptions& options,
                             std::vector<SourceProblem>& errors,
                             std::vector<SourceProblem>& warnings, const std::string& temp_dir,
                             int64_t kept_bytes);
  struct Slot;
  struct Entry {
    int64_t body_length = 0;
    uint64_t slot = 0;   // where its Slot starts in the temporary file
    int32_t number = 0;  // the value: 42 and 042 alike
    uint32_t file = 0;   // in files_
  };

  base::Status ReadSlot(uint64_t at, Slot& into) const;

  SourceFiles files_;
  std::vector<Entry> articles_;
  int64_t text_length_ = 0;
  std::unique_ptr<platform::File> slots_;  // unnamed: the records and kept bodies
};

// Reads and checks `files` with `options`. Returns the articles; every
// problem is appended to `errors` (the build must not go on when there is
// one): unreadable files, bad headers, duplicate numbers (naming both files;
// 42 and 042 are the same number), a text file that would pass
// store::kMaxTextLength bytes, and a temporary file that cannot be made or
// written (in `temp_dir` when it is a directory, else $TMPDIR or /tmp).
// Conversions, cuts and skipped files that are not text go to `warnings`.
// Bodies are kept in the temporary file for writing up to `kept_bytes` in
// all; a larger build is refused anyway.
inline constexpr int64_t kKeptBodyBudget = store::kMaxTextLength;
BuildPlan PlanBuild(SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir = "", int64_t kept_bytes = kKeptBodyBudget);

// Writes `plan` (from PlanBuild with the same `options`, without problems)
// as the collection in `dir`, created when missing. The old collection
// stays when this fails, also when a source changed since it was planned.
base::Status WriteCollection(const std::string& dir, const BuildPlan& plan,
                             const SourceOptions& options);

// The source options of `build` and `add` from their command line: --raw,
// --strict, --truncate, --number-from-name and --format. False after writing
// a usage error for a --format that names no format.
bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, SourceOptions& options);

// What `build` and `add` take from their command line.
struct SourcePlan {
  std::string dir;  // --out, "." by default
  SourceOptions options;
  BuildPlan articles;        // from PlanBuild
  std::size_t warnings = 0;  // written to the error stream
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
