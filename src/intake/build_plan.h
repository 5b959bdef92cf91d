// The plan of a build: every source read and checked before a byte of the
// collection is written. Sources are read through platform::FileSystem;
// the plan keeps per article a small entry in memory and its record (and,
// within a budget, its body) in an unnamed temporary file, read back by
// position when the collection is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "intake/source_files.h"
#include "platform/file_system.h"
#include "store/collection.h"
#include "store/record.h"

namespace intake {

// The ContentHash of the `size` bytes of the file at `path`, read in
// pieces. Fails with the system's error, or kDeviceIoError when the file is
// shorter.
base::Status HashSourceFile(platform::FileSystem& fs, const std::string& path, int64_t size,
                            uint64_t& hash);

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
  const KnownSources* known = nullptr;
  int32_t highest_in_use = -1;
  // The numbers of sources that vanished in this change, by the hash of
  // their bytes: a new source that names no number and holds the same
  // bytes is the one renamed, and keeps its number.
  const std::map<uint64_t, int32_t>* vanished_by_hash = nullptr;
  // Sources are read and converted on this many threads (the file system
  // must take calls from all of them), handed to the writer in list order:
  // the plan is the same whatever the number.
  int threads = 1;
  // Called before each source is read with how many were read and how many
  // there are, for a progress line.
  std::function<void(int64_t done, int64_t total)> progress;
};

// What planning found. With `keep_going`, the problems of each source left
// out are in `skipped` (and the count in `skipped_sources`); `errors` holds
// only what refuses the whole build.
struct PlanReport {
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
  std::vector<SourceProblem> skipped;
  std::size_t skipped_sources = 0;
  // Sources read and passed over: of an unknown kind with no header on
  // their first line, or no text. Each with why, for --warnings all.
  std::vector<SourceProblem> passed_over;
};

// A source the plan set aside (refused under keep-going, or passed over
// once read), to be remembered so that a sync reads it again only when it
// changed.
struct SetAsideFile {
  uint32_t file = 0;  // in the plan's files
  SetAsideSource source;
};

// The articles of a planned build, in ascending number order. Memory stays
// small whatever their number: per article a compact entry; its converted
// fields and body wait in an unnamed temporary file (the page cache's, not
// the process's memory), read back by position when written. Past a budget
// of bodies in that file a body is read (and, when it needs converting,
// parsed) again from its source. Read is for one thread at a time.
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
  // The path of article `i`'s source.
  std::string Path(std::size_t i) const { return files_.Path(articles_[i].file); }
  // The bytes of every body.
  int64_t text_length() const { return text_length_; }
  // The sources planned from, those left out included.
  const SourceFiles& files() const { return files_; }
  // The sources set aside, in list order.
  const std::vector<SetAsideFile>& set_aside() const { return set_aside_; }

  // Article `i`'s record (START and LENGTH 0) and body, `options` being
  // those it was planned with, and with `source` what the collection is to
  // remember of its file: kept, or read (and parsed) again from its file.
  // Fails with the system's error, or kDeviceIoError when the file changed
  // since it was planned.
  base::Status Read(std::size_t i, const SourceOptions& options, store::ArticleRecord& record,
                    std::string& body, KnownSource* source = nullptr) const;

  // Reads every article ahead of the caller, on as many threads as the
  // plan was read with (one: on the calling thread), in number order: the bodies, laid end to end
  // from offset 0, go to `place` (at their offset, several consecutive
  // ones at a time) on the reading threads; then each article's record
  // goes to `take`, on the calling thread, article by article in order. Stops at the first
  // failure, of a read or of either call, in article order.
  using PlaceText = std::function<base::Status(int64_t at, std::string_view bytes)>;
  using TakeArticle =
      std::function<base::Status(std::size_t i, const store::ArticleRecord& record)>;
  base::Status ReadAhead(const SourceOptions& options, const PlaceText& place,
                         const TakeArticle& take) const;

  // What the collection is to remember of article `i`'s file, as Read
  // gives it, without its body.
  base::Status Source(std::size_t i, KnownSource& source) const;
  // The articles in the order of their files in the list (the order of the
  // names the collection remembers them by, mostly), for what is written
  // by name.
  std::vector<uint32_t> InFileOrder() const;

  // The plan's layout, for the steps of PlanBuild: an article's record and
  // what else it needs now and then, in the temporary file; its entry in
  // memory.
  struct Slot;
  struct Entry {
    int64_t body_length = 0;
    uint64_t slot = 0;   // where its Slot starts in the temporary file
    int32_t number = 0;  // the value: 42 and 042 alike; kUnnumbered until numbered
    uint32_t file = 0;   // in files_
    uint64_t hash = 0;   // ContentHash of the source's bytes
  };

 private:
  friend BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files,
                             const SourceOptions& options, const PlanSettings& settings,
                             PlanReport& report);
  friend class PlanWriter;

  base::Status ReadSlot(uint64_t at, Slot& into) const;
  base::Status SourceOf(const Entry& entry, const Slot& slot, KnownSource& source) const;
  // `length` bytes at `at` of the finished temporary file, read in large
  // blocks: the articles are written mostly in the order they were kept.
  base::Status ReadKept(uint64_t at, char* bytes, std::size_t length) const;

  platform::FileSystem* fs_ = nullptr;  // the sources are read (again) through it
  SourceFiles files_;
  std::vector<Entry> articles_;
  std::vector<SetAsideFile> set_aside_;
  int64_t text_length_ = 0;
  std::unique_ptr<platform::File> slots_;  // unnamed: the records and kept bodies
  mutable std::string block_;              // ReadKept's last block, from block_at_
  mutable uint64_t block_at_ = 0;
  // The finished temporary file, mapped when the plan was made for several
  // threads: read from it, Read may be called from several at once.
  std::string_view slots_map_;
  int threads_ = 1;
};

// Reads and checks `files` through `fs` with `options` (and each folder's torvdb.yaml
// defaults). Returns the articles; every problem is appended to
// `report.errors` (the build must not go on when there is one), or, for a
// source's own problems under `keep_going`, to `report.skipped`:
// unreadable files, files past options.max_source_size, bad headers,
// duplicate numbers (naming both files; 42 and 042 are the same number;
// the later is left out), a text file that would pass store::kMaxTextLength
// bytes, and a temporary file that cannot be made or written. A source
// that names no number is numbered as `settings` says. Conversions, cuts
// and skipped files that are not text go to `report.warnings`.
BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    const PlanSettings& settings, PlanReport& report);

// The same, with no collection to number from, refusing on any problem.
inline constexpr int64_t kKeptBodyBudget = store::kMaxTextLength;
BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir = "", int64_t kept_bytes = kKeptBodyBudget);

}  // namespace intake
