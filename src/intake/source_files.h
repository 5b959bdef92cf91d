// The source files a command line names, found before any is read: a file
// stands for itself, a folder for the files below it. What is found is held
// compactly (a build may name a million files), each file with the folder
// it was found in, the name the collection remembers it by and the
// torvdb.yaml defaults that hold there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intake/folder_config.h"
#include "intake/intake.h"
#include "platform/file_system.h"

namespace intake {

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
  const FolderDefaults& Defaults(std::size_t i) const;
  // Files in folders that are no articles by their name (style sheets,
  // images, fonts, archives ...), passed over unread.
  std::size_t passed_over() const { return passed_over_; }
  // Whether the name `key` is one this list's command-line folders and files
  // cover: a source of theirs that is gone has vanished.
  bool Covers(std::string_view key) const;

  // A folder for the files added after it: `dir` is a path ending in a
  // separator (or "" for names that stand alone), `key` the prefix of the
  // names remembered, ending in "/" (or "").
  void AddFolder(std::string dir, std::string key, FolderDefaults defaults);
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
  std::vector<FolderDefaults> defaults_;
  std::vector<uint32_t> folder_of_;
  std::vector<uint64_t> name_end_;  // where each name ends in names_
  std::string names_;
  std::vector<std::string> covered_;
  std::size_t passed_over_ = 0;
};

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
SourceFiles CollectSourceFiles(platform::FileSystem& files, const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors);

}  // namespace intake
