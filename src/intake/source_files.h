// The source files a command line names, found before any is read: a file
// stands for itself, a folder for the files below it. What is found is held
// compactly (a build may name a million files), each file with the folder
// it was found in, the name the collection remembers it by, the torvdb.yaml
// defaults that hold there, and its size and time as the folder's listing
// gave them.
//
// A source is named by its path below the folder it was first found in
// (its root), led by that folder's name: "docs/diffutils/index.html" for a
// tree built from "docs". The collection remembers each root's real path,
// so the same file keeps its name however the folder is named again:
// relative or absolute, through a symbolic link, a subfolder of the root
// ("docs/diffutils" still gives "docs/diffutils/..."), or a folder above it
// (whose walk names the root's files as the root does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "intake/folder_config.h"
#include "intake/intake.h"
#include "intake/known_sources.h"
#include "platform/file_system.h"

namespace intake {

// What a file's name says it is.
enum class NameKind {
  kArticle,    // a format torvdb reads (Markdown, HTML)
  kNoArticle,  // style sheets, images, fonts, archives ...: passed over unread
  kUnknown,    // nothing known: taken only when it starts like a header-format article
};

// The one place that decides a found file's kind by its name; a new format
// adds its extensions here.
NameKind KindOfName(std::string_view name);

// Whether a file found in a folder is, by its extension, no article: style
// sheets, scripts, images, fonts, archives and the like that a manual's
// folder ships beside its pages.
bool IsNoArticleName(std::string_view name);

// Whether the first line of `head` is a header the header format knows
// ("Number: 4711", "Title: ..."), as a source of an unknown kind must start
// to be read.
bool StartsWithKnownHeader(std::string_view head);

// The source files of a build, held compactly: a build may name a million
// files, and each costs its name within its directory and a few bytes, not
// a string of its own.
class SourceFiles {
 public:
  std::size_t size() const { return folder_of_.size(); }
  bool empty() const { return folder_of_.empty(); }
  // The path of file `i`, as its directory and name make it.
  std::string Path(std::size_t i) const;
  // The name the collection remembers file `i` by (see above).
  std::string Key(std::size_t i) const;
  // The same into `key`, whose room is kept from one call to the next.
  void KeyInto(std::size_t i, std::string& key) const;
  // The defaults of the torvdb.yaml files that hold for file `i`.
  const FolderDefaults& Defaults(std::size_t i) const;
  // File `i`'s size and modification time as its folder's listing gave
  // them; false when the listing gave none.
  bool Stat(std::size_t i, int64_t& size, int64_t& mtime_ns) const;
  // File `i`'s folder: which of those added it is in, the path prefix
  // its name follows (Path is the two), and its name in it.
  uint32_t FolderOf(std::size_t i) const { return folder_of_[i]; }
  const std::string& Dir(std::size_t i) const { return folders_[folder_of_[i]].dir; }
  std::string_view Name(std::size_t i) const;
  // File `i`'s name is of no known kind (KindOfName).
  bool UnknownKind(std::size_t i) const { return (flags_[i] & kUnknownFlag) != 0; }

  // Files passed over unread: no articles by their name, links that lead
  // out of the folder, a second name of a file already found. Each with
  // why, for --warnings all.
  std::size_t passed_over() const { return passed_over_.size(); }
  const std::vector<SourceProblem>& passed_over_files() const { return passed_over_; }
  // What the walk has to say beyond problems: a second name of a file.
  const std::vector<SourceProblem>& notices() const { return notices_; }
  // The folders first named by this command line: their names' prefix
  // ("docs/") and real path, for the collection to remember.
  const std::vector<std::pair<std::string, std::string>>& new_roots() const { return new_roots_; }
  // The `warnings` the torvdb.yaml of the first folder named gives.
  const std::optional<std::string>& warnings_setting() const { return warnings_setting_; }

  // Whether the name `key` is one this list's command-line folders and files
  // cover: a source of theirs that is gone has vanished.
  bool Covers(std::string_view key) const;

  // A folder for the files added after it: `dir` is a path ending in a
  // separator (or "" for names that stand alone), `key` the prefix of the
  // names remembered, ending in "/" (or "").
  void AddFolder(std::string dir, std::string key, FolderDefaults defaults);
  // Appends the file `name` in the last folder added, with its size and
  // time when known (`size` -1: not known).
  void Add(std::string_view name, int64_t size = -1, int64_t mtime_ns = 0,
           bool unknown_kind = false);
  // The command line named `key` (a folder's prefix, ending in "/", or a file).
  void AddCovered(std::string key) { covered_.push_back(std::move(key)); }
  void PassOver(std::string path, std::string why) {
    passed_over_.push_back({std::move(path), 0, std::move(why)});
  }
  void Notice(SourceProblem notice) { notices_.push_back(std::move(notice)); }
  void AddRoot(std::string key, std::string real) {
    new_roots_.emplace_back(std::move(key), std::move(real));
  }
  void SetWarningsSetting(std::optional<std::string> value) {
    warnings_setting_ = std::move(value);
  }

  // The files `indexes` (ascending) of this list, in their folders, with
  // what the command line covers and what was passed over.
  SourceFiles Subset(const std::vector<std::size_t>& indexes) const;

 private:
  static constexpr uint8_t kUnknownFlag = 1;
  static constexpr uint8_t kStatFlag = 2;
  struct Folder {
    std::string dir;
    std::string key;
    uint32_t defaults = 0;
  };
  std::vector<Folder> folders_;
  std::vector<FolderDefaults> defaults_;
  std::vector<uint32_t> folder_of_;
  std::vector<uint64_t> name_end_;  // where each name ends in names_
  std::vector<int64_t> sizes_;
  std::vector<int64_t> mtimes_;
  std::vector<uint8_t> flags_;
  std::string names_;
  std::vector<std::string> covered_;
  std::vector<SourceProblem> passed_over_;
  std::vector<SourceProblem> notices_;
  std::vector<std::pair<std::string, std::string>> new_roots_;
  std::optional<std::string> warnings_setting_;
};

// How a command line's sources are collected.
struct CollectSettings {
  // The roots (and names) a collection remembers, or nullptr for none.
  const KnownSources* known = nullptr;
  // Follow a symbolic link to a file outside the folder named (--follow-links).
  bool follow_links = false;
  // Folders are listed ahead of the walk on this many threads (the file
  // system must take calls from all of them); what is found is the same
  // whatever the number.
  int threads = 1;
};

// The source files named by `sources`: a file stands for itself, a
// directory for every regular file below it, in name order, skipping
// hidden names, the files of a collection (torvdb.mdb, torvdb.dat),
// torvdb.yaml, what a .torvdbignore or a torvdb.yaml's exclude leaves out,
// and files that are no articles by name or links out of the folder
// (passed over, counted). Reads each torvdb.yaml and .torvdbignore on the
// way. Appends a problem for a source that does not exist or cannot be
// listed, and for a torvdb.yaml or .torvdbignore that cannot be read.
SourceFiles CollectSourceFiles(platform::FileSystem& files, const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors,
                               const CollectSettings& settings = {});

}  // namespace intake
