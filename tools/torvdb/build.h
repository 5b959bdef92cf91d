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
#include "intake/folder_config.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "intake/warnings.h"
#include "platform/file_system.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {

// The source files of a build, held compactly: a build may name a million
// files, and each costs its name within its directory and a few bytes, not
// a string of its own. Each file knows the folder it was found in: its path,
// the name the collection remembers it by, and the torvdb.yaml defaults
// that hold there.
class SourceFiles {
 public:
  std::size_t size() const { return folder_of_.size(); }
  bool empty() const { return folder_of_.empty(); }
  // The path of file `i`, as its directory and name make it.
  std::string Path(std::size_t i) const;
  // The name the collection remembers file `i` by: its path below the
  // folder named on the command line, led by that folder's own name
  // ("manual/install/index.html" for manual/install/index.html found under
  // "manual" or "./manual"; a file named by itself is led by the name of its
  // folder).
  std::string Key(std::size_t i) const;
  // The defaults of the torvdb.yaml files that hold for file `i`.
  const intake::FolderDefaults& Defaults(std::size_t i) const;
  // Files in folders that are no articles by their name (style sheets,
  // images, fonts, archives ...), passed over unread.
  std::size_t passed_over() const { return passed_over_; }
  // Whether the name `key` is one this list's command-line folders and files
  // cover: a source of theirs that is gone has vanished.
  bool Covers(std::string_view key) const;

  // A folder for the files added after it: `dir` is a path ending in a
  // separator (or "" for names that stand alone), `key` the prefix of the
  // names remembered, ending in "/" (or "").
  void AddFolder(std::string dir, std::string key, intake::FolderDefaults defaults);
  // Appends the file `name` in the last folder added.
  void Add(std::string_view name);
  // The command line named `key` (a folder's prefix, ending in "/", or a file).
  void AddCovered(std::string key) { covered_.push_back(std::move(key)); }
  void PassOver() { ++passed_over_; }

  // The files `indexes` (ascending) of this list, in their folders, with
  // what the command line covers.
  SourceFiles Subset(const std::vector<std::size_t>& indexes) const;

 private:
  struct Folder {
    std::string dir;
    std::string key;
    uint32_t defaults = 0;
  };
  std::vector<Folder> folders_;
  std::vector<intake::FolderDefaults> defaults_;
  std::vector<uint32_t> folder_of_;
  std::vector<uint64_t> name_end_;  // where each name ends in names_
  std::string names_;
  std::vector<std::string> covered_;
  std::size_t passed_over_ = 0;
};

// The ContentHash of the `size` bytes of the file at `path`, read in
// pieces. Fails with the system's error, or kDeviceIoError when the file is
// shorter.
base::Status HashSourceFile(const std::string& path, int64_t size, uint64_t& hash);

// Whether a file found in a folder is, by its extension, no article: style
// sheets, scripts, images, fonts, archives and the like that a manual's
// folder ships beside its pages.
bool IsNoArticleName(std::string_view name);

// The source files named by `sources`: a file stands for itself, a
// directory for every regular file below it, in name order, skipping
// hidden names, the files of a collection (torvdb.mdb, torvdb.dat),
// torvdb.yaml and files that are no articles by name (IsNoArticleName,
// counted). Reads each torvdb.yaml on the way. Appends a problem for a
// source that does not exist or cannot be listed, and for a torvdb.yaml
// that cannot be read.
SourceFiles CollectSourceFiles(const std::vector<std::string>& sources,
                               std::vector<intake::SourceProblem>& errors);

// What a planned build knows beyond its articles: how it is to number the
// sources that name no number, and what it does with a source it refuses.
struct PlanSettings {
  // Where the temporary file goes (a directory), else $TMPDIR or /tmp.
  std::string temp_dir;
  // Bodies are kept in the temporary file for writing up to this many
  // bytes in all; past it a body is read again when written.
  int64_t kept_bytes = store::kMaxTextLength;
  // A refused source is left out, its problems in PlanReport::skipped,
  // instead of refusing the build.
  bool keep_going = false;
  // The sources the collection remembers: an unnumbered source keeps its
  // number. New numbers go above every number here, above
  // `highest_in_use` and above every number the plan's sources name.
  const intake::KnownSources* known = nullptr;
  int32_t highest_in_use = -1;
};

// What planning found. With `keep_going`, the problems of each source left
// out are in `skipped` (and the count in `skipped_sources`); `errors` holds
// only what refuses the whole build.
struct PlanReport {
  std::vector<intake::SourceProblem> errors;
  std::vector<intake::SourceProblem> warnings;
  std::vector<intake::SourceProblem> skipped;
  std::size_t skipped_sources = 0;
};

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
  // Article `i`'s number's value.
  int32_t number(std::size_t i) const { return articles_[i].number; }
  // The name the collection remembers article `i`'s source by.
  std::string Key(std::size_t i) const { return files_.Key(articles_[i].file); }
  // The bytes of every body.
  int64_t text_length() const { return text_length_; }
  // The sources planned from, those left out included.
  const SourceFiles& files() const { return files_; }

  // Article `i`'s record (START and LENGTH 0) and body, `options` being
  // those it was planned with, and with `source` what the collection is to
  // remember of its file: kept, or read (and parsed) again from its file.
  // Fails with the system's error, or kDeviceIoError when the file changed
  // since it was planned.
  base::Status Read(std::size_t i, const intake::SourceOptions& options,
                    store::ArticleRecord& record, std::string& body,
                    intake::KnownSource* source = nullptr) const;

  // The plan's layout, for the steps of PlanBuild: an article's record and
  // what else it needs now and then, in the temporary file; its entry in
  // memory.
  struct Slot;
  struct Entry {
    int64_t body_length = 0;
    uint64_t slot = 0;   // where its Slot starts in the temporary file
    int32_t number = 0;  // the value: 42 and 042 alike; kUnnumbered until numbered
    uint32_t file = 0;   // in files_
  };

 private:
  friend BuildPlan PlanBuild(SourceFiles files, const intake::SourceOptions& options,
                             const PlanSettings& settings, PlanReport& report);
  friend class PlanWriter;

  base::Status ReadSlot(uint64_t at, Slot& into) const;

  SourceFiles files_;
  std::vector<Entry> articles_;
  int64_t text_length_ = 0;
  std::unique_ptr<platform::File> slots_;  // unnamed: the records and kept bodies
};

// Reads and checks `files` with `options` (and each folder's torvdb.yaml
// defaults). Returns the articles; every problem is appended to
// `report.errors` (the build must not go on when there is one), or, for a
// source's own problems under `keep_going`, to `report.skipped`:
// unreadable files, files past options.max_source_size, bad headers,
// duplicate numbers (naming both files; 42 and 042 are the same number;
// the later is left out), a text file that would pass store::kMaxTextLength
// bytes, and a temporary file that cannot be made or written. A source
// that names no number is numbered as `settings` says. Conversions, cuts
// and skipped files that are not text go to `report.warnings`.
BuildPlan PlanBuild(SourceFiles files, const intake::SourceOptions& options,
                    const PlanSettings& settings, PlanReport& report);

// The same, with no collection to number from, refusing on any problem.
inline constexpr int64_t kKeptBodyBudget = store::kMaxTextLength;
BuildPlan PlanBuild(SourceFiles files, const intake::SourceOptions& options,
                    std::vector<intake::SourceProblem>& errors,
                    std::vector<intake::SourceProblem>& warnings, const std::string& temp_dir = "",
                    int64_t kept_bytes = kKeptBodyBudget);

// Writes `plan` (from PlanBuild with the same `options`, without problems)
// as the collection in `dir`, created when missing, remembering each
// article's source (and, from `known`, the highest number ever given). The
// old collection stays when this fails, also when a source changed since it
// was planned.
base::Status WriteCollection(const std::string& dir, const BuildPlan& plan,
                             const intake::SourceOptions& options,
                             const intake::KnownSources* known = nullptr);

// The source options of `build`, `add` and `sync` from their command line:
// --raw, --strict, --truncate, --number-from-name, --format, --product,
// --version, --os, --title-strip, --no-links and --max-source-size. False
// after writing a usage error for a --format that names no format or a size
// that is none.
bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, intake::SourceOptions& options);

// What `build` and `add` take from their command line.
struct SourcePlan {
  std::string dir;  // --out, "." by default
  intake::SourceOptions options;
  intake::KnownSources known;   // what the collection in `dir` remembers
  int32_t highest_in_use = -1;  // its highest number then
  BuildPlan articles;           // from PlanBuild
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

// "; N files that are no articles passed over", or "" for none.
std::string PassedOverText(const BuildPlan& plan);

int RunBuild(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
