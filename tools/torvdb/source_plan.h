// What build, add and sync share: their source options from the command
// line, the plan of the sources their operands name (intake/build_plan.h)
// with its problems and warnings written out, and the two ways a plan goes
// into a collection: a new one (WriteCollection) or a change of one
// (AddPlanned).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "command.h"
#include "intake/build_plan.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "intake/warnings.h"
#include "platform/file_system.h"
#include "store/collection.h"

namespace torvdb {

using intake::BuildPlan;

// Writes `plan` (from PlanBuild with the same `options`, without problems)
// as the collection in `dir` (through `fs`), created when missing, remembering each
// article's source (and, from `known`, the highest number ever given). The
// old collection stays when this fails, also when a source changed since it
// was planned.
base::Status WriteCollection(platform::FileSystem& fs, const std::string& dir,
                             const BuildPlan& plan, const intake::SourceOptions& options,
                             const intake::KnownSources* known = nullptr);

// intake::PlanBuild with a progress line ("checking") while the sources
// are read.
BuildPlan PlanChecking(platform::FileSystem& fs, intake::SourceFiles files,
                       const intake::SourceOptions& options, intake::PlanSettings settings,
                       intake::PlanReport& report);

// The source options of `build`, `add` and `sync` from their command line:
// --raw, --strict, --truncate, --number-from-name, --format, --product,
// --version, --os, --title-strip, --no-links, --max-source-size and
// --encoding. False after writing a usage error for a --format that names
// no format, a size that is none or an encoding iconv does not know.
bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, intake::SourceOptions& options);

// What `build` and `add` take from their command line.
struct SourcePlan {
  std::string dir;  // --out, "." by default
  intake::SourceOptions options;
  intake::KnownSources known;   // what the collection in `dir` remembers
  int32_t highest_in_use = -1;  // its highest number then
  BuildPlan articles;           // from intake::PlanBuild
  std::size_t warnings = 0;     // written to the error stream
  intake::WarningDetail warning_detail = intake::WarningDetail::kSummed;  // --warnings
  // Under --keep-going: the problems of the sources left out, and how many.
  std::vector<intake::SourceProblem> skipped;
  std::size_t skipped_sources = 0;
};

// Takes --out and the source options (SourceOptionsFrom) of `command`
// ("build" or "add"), reads what the collection in --out remembers of its
// sources, then reads and checks the sources its operands name into
// `plan`, writing the warnings as --warnings asks; under --keep-going a
// refused source is left out. Returns kExitOk when the articles may
// be written; kExitUsage after a usage error; kExitFailure after writing
// the problems (the first 50, then how many more) and "refused (N
// problems); " + `untouched`, when there is one or the operands hold no
// source.
int PlanSources(const Invocation& invocation, const Streams& streams, std::string_view command,
                std::string_view untouched, SourcePlan& plan);

// After `written` articles of `plan` went in: under --keep-going, lists the
// sources left out with their problems and sums up ("built 490 articles;
// skipped 2 sources"), returning kExitSkipped; kExitOk when none was.
int ReportSkipped(const Streams& streams, std::string_view command, const SourcePlan& plan,
                  std::size_t written);

// "; N files that are no articles passed over", or "" for none: those
// passed over by name or as links, those read and found no articles, and
// `passed_before` more passed over unread as a sync remembered them.
std::string PassedOverText(const BuildPlan& plan, int64_t passed_before = 0);

// Remembers what the collection is to know beside `plan`'s articles: its
// sources set aside (forgetting, with `known`, those that are articles
// now) and the folders first named.
base::Status RememberSetAsideAndRoots(store::NamedWriter& named, const BuildPlan& plan,
                                      const intake::KnownSources* known);

// --warnings from the command line; false after a usage error.
bool WarningDetailFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, intake::WarningDetail& detail);
// A torvdb.yaml's `warnings` where the command line gave none.
void SettleWarningDetail(const Invocation& invocation, const intake::SourceFiles& files,
                         intake::WarningDetail& detail);
// The walk's notices (a file found under a second name), and with
// --warnings all every source passed over, with why.
void ReportPassedOver(const Streams& streams, std::string_view command,
                      const intake::SourceFiles& files,
                      const std::vector<intake::SourceProblem>& read_and_passed,
                      intake::WarningDetail detail);
// Writes `problems` after `prefix`: the first 50 and how many more, or
// under --warnings all every one.
void WriteAllProblems(const Streams& streams, const std::string& prefix,
                      const std::vector<intake::SourceProblem>& problems,
                      intake::WarningDetail detail);

struct AddCounts {
  int64_t added = 0;     // articles whose number was new
  int64_t replaced = 0;  // articles that took the place of one with their number
  int64_t text_bytes = 0;
};

// Adds `articles` (from PlanBuild with the same `options`, without
// problems) to the collection in `dir` (through `fs`), remembering their sources; an
// article whose number is there already (42 and 042 being the same number)
// replaces it. With `planned_with`, what the collection remembered (and
// the highest number it held) when the articles were numbered: a
// collection that changed since fails with kDeviceIoError. Fails as
// store::CollectionUpdater does; then nothing changed.
base::Status AddArticles(platform::FileSystem& fs, const std::string& dir,
                         const BuildPlan& articles, const intake::SourceOptions& options,
                         AddCounts& counts, const intake::KnownSources* planned_with = nullptr,
                         int32_t planned_highest = -1);

// Begins a change of the collection in `dir` with `updater`, reading what
// it remembers of its sources and its highest number under the lock.
base::Status BeginChange(store::CollectionUpdater& updater, const std::string& dir,
                         intake::KnownSources& known, int32_t& highest_in_use);

// Adds `articles` in the change `updater` has begun (see AddArticles),
// `known` being what the collection remembered at its start.
base::Status AddPlanned(store::CollectionUpdater& updater, const intake::KnownSources& known,
                        const BuildPlan& articles, const intake::SourceOptions& options,
                        AddCounts& counts);

}  // namespace torvdb
