#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/folder_listing.h"
#include "intake/ignore_rules.h"
#include "intake/source_files.h"
#include "intake/source_roots.h"

namespace intake {
namespace {

namespace fs = std::filesystem;

// A .torvdbignore larger than this is no list of patterns.
constexpr int64_t kMaxIgnoreFileSize = 64 * 1024;

// The prefix that makes a path of a name in `dir`: `dir` with a separator.
std::string DirPrefix(const fs::path& dir) { return (dir / "").string(); }

struct FileId {
  uint64_t device;
  uint64_t inode;
  friend bool operator==(const FileId&, const FileId&) = default;
};
struct FileIdHash {
  std::size_t operator()(const FileId& id) const { return id.inode * 31 + id.device; }
};

// One folder named on the command line, walked.
class Walk {
 public:
  Walk(platform::FileSystem& fs, const CollectSettings& settings, Roots& roots, SourceFiles& files,
       std::vector<SourceProblem>& errors, std::string top_real)
      : fs_(fs),
        settings_(settings),
        roots_(roots),
        files_(files),
        errors_(errors),
        top_real_(std::move(top_real)) {
    if (settings_.threads > 1) ahead_.emplace(fs_, settings_.threads);
  }

  void Directory(const std::string& dir, const std::string& real, const std::string& key,
                 const std::string& relative, FolderDefaults defaults, bool top) {
    Listing listing;
    if (ahead_) {
      ahead_->Take(dir, listing);
    } else {
      ListFolder(fs_, dir, listing);
    }
    const std::string& names = listing.names;
    std::vector<Listed>& listed = listing.entries;
    const bool has_config = listing.has_config;
    const bool has_ignore = listing.has_ignore;
    const base::Status& status = listing.status;
    if (!status.ok()) {
      errors_.push_back({dir, 0, "cannot list the directory: " + base::SystemText(status, dir)});
      return;
    }
    FolderRead read;
    if (has_config) ReadFolderConfig(fs_, dir, defaults, errors_, &read);
    if (top) files_.SetWarningsSetting(defaults.warnings);
    IgnoreRules rules;
    for (const std::string& pattern : read.exclude) rules.Add(pattern);
    if (has_ignore) ReadIgnoreFile(DirPrefix(dir) + std::string(kIgnoreFileName), rules);
    const bool layered = !rules.empty();
    if (layered) layers_.emplace_back(relative, std::move(rules));
    const std::string prefix = DirPrefix(dir);
    if (ahead_) {
      // The folders this one leads into, listed while the walk goes on.
      std::vector<std::string> folders;
      for (const Listed& entry : listed) {
        if (entry.kind != platform::EntryKind::kDirectory) continue;
        const std::string name(std::string_view(names).substr(entry.begin, entry.length));
        if (layers_.empty() || !Ignored(relative + name, true)) folders.push_back(prefix + name);
      }
      ahead_->Ask(folders);
    }
    bool folder_added = false;
    for (Listed& entry : listed) {
      const std::string name(std::string_view(names).substr(entry.begin, entry.length));
      const bool is_directory = entry.kind == platform::EntryKind::kDirectory;
      if (!layers_.empty() && Ignored(relative + name, is_directory)) continue;
      if (is_directory) {
        const std::string sub_real = real == "/" ? "/" + name : real + "/" + name;
        std::string sub_key = key + name + "/";
        if (const std::string* root = roots_.RootAt(sub_real);
            root != nullptr && *root != sub_key) {
          // A folder first named by itself keeps the names it gave.
          sub_key = *root;
          files_.AddCovered(sub_key);
        }
        Directory(prefix + name, sub_real, sub_key, relative + name + "/", defaults, false);
        folder_added = false;  // the files after it are in this folder again
        continue;
      }
      if (entry.kind == platform::EntryKind::kLink && !TakeLink(prefix + name, defaults, entry)) {
        continue;
      }
      if (entry.kind != platform::EntryKind::kFile && entry.kind != platform::EntryKind::kLink) {
        continue;
      }
      const NameKind kind = KindOfName(name);
      if (kind == NameKind::kNoArticle) {
        files_.PassOver(prefix + name, "passed over: no article by its name");
        continue;
      }
      if (entry.info.links > 1 && !FirstName(prefix + name, entry.info)) continue;
      if (!folder_added) files_.AddFolder(prefix, key, defaults);
      folder_added = true;
      files_.Add(name, entry.info.size, entry.info.modified_ns, kind == NameKind::kUnknown);
    }
    if (layered) layers_.pop_back();
  }

 private:
  void ReadIgnoreFile(const std::string& path, IgnoreRules& rules) {
    std::unique_ptr<platform::File> file;
    int64_t size = 0;
    base::Status read = fs_.Open(path, platform::OpenMode::kRead, file);
    if (read.ok()) read = file->Size(size);
    if (read.ok() && size > kMaxIgnoreFileSize) {
      errors_.push_back({path, 0, "larger than " + std::to_string(kMaxIgnoreFileSize) + " bytes"});
      return;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    if (read.ok()) read = platform::ReadExactly(*file, 0, text, path);
    if (!read.ok()) {
      errors_.push_back({path, 0, "cannot read the file: " + base::SystemText(read, path)});
      return;
    }
    rules.AddLines(text);
  }

  // Whether the rules nearest to `relative` (below the folder named) leave
  // it out.
  bool Ignored(const std::string& relative, bool is_directory) const {
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      const std::string_view below = std::string_view(relative).substr(layer->first.size());
      const IgnoreRules::Verdict verdict = layer->second.Match(below, is_directory);
      if (verdict != IgnoreRules::Verdict::kNone) return verdict == IgnoreRules::Verdict::kIgnore;
    }
    return false;
  }

  // A link to a file is read as that file when it stays inside the folder
  // named and no other name of the folder reaches the file; a link out of
  // the folder only when asked to (--follow-links). A link to a directory
  // could lead back up the tree: it is never followed. Sets the entry's
  // info to the file's.
  bool TakeLink(const std::string& path, const FolderDefaults& defaults, Listed& entry) {
    platform::FileInfo info;
    if (!fs_.Look(path, platform::Follow::kLinks, info).ok() || !info.regular) return false;
    std::string target;
    if (!fs_.RealPath(path, target).ok()) return false;
    std::string rest;
    const bool inside = Below(target, top_real_, rest);
    if (!inside && !settings_.follow_links && !defaults.follow_links.value_or(false)) {
      files_.PassOver(path,
                      "passed over: a link to a file outside the folder (--follow-links reads it)");
      return false;
    }
    if (inside) {
      files_.PassOver(path, "passed over: a link to " + Printable(rest) +
                                " in the same folder, read under that name");
      return false;
    }
    entry.info = info;
    return true;
  }

  // False (and a notice) when the file is one found before under another
  // name (a hard link).
  bool FirstName(const std::string& path, const platform::FileInfo& info) {
    if (info.links <= 1) return true;
    const auto [it, added] = seen_.emplace(FileId{info.device, info.inode}, path);
    if (added) return true;
    files_.PassOver(path, "passed over: the same file as " + Printable(it->second));
    files_.Notice(
        {path, 0, "the same file as " + Printable(it->second) + ": read once, under that name"});
    return false;
  }

  platform::FileSystem& fs_;
  const CollectSettings& settings_;
  Roots& roots_;
  SourceFiles& files_;
  std::vector<SourceProblem>& errors_;
  const std::string top_real_;
  std::vector<std::pair<std::string, IgnoreRules>> layers_;
  std::unordered_map<FileId, std::string, FileIdHash> seen_;
  std::optional<ListingsAhead> ahead_;
};

}  // namespace

SourceFiles CollectSourceFiles(platform::FileSystem& fs, const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors,
                               const CollectSettings& settings) {
  SourceFiles files;
  Roots roots(settings.known);
  bool first_folder = true;
  for (const std::string& source : sources) {
    platform::FileInfo info;
    if (!fs.Look(source, platform::Follow::kLinks, info).ok() || !info.exists) {
      errors.push_back({source, 0, "no such file or directory"});
    } else if (info.directory) {
      const std::string real = RealOf(fs, source);
      const std::string key = roots.KeyFor(real, files);
      files.AddCovered(key);
      const std::string before = files.warnings_setting().value_or("");
      Walk walk(fs, settings, roots, files, errors, real);
      walk.Directory(source, real, key, "", {}, true);
      // Only the first folder's torvdb.yaml speaks for the command.
      if (!first_folder)
        files.SetWarningsSetting(before.empty() ? std::nullopt : std::optional(before));
      first_folder = false;
    } else if (info.regular) {
      // Named by itself, a file is read whatever its name, and takes the
      // torvdb.yaml of its own folder.
      const fs::path path(source);
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
      FolderDefaults defaults;
      ReadFolderConfig(fs, parent.string(), defaults, errors);
      const std::string key = roots.KeyFor(RealOf(fs, parent.string()), files);
      files.AddFolder(path.has_parent_path() ? DirPrefix(parent) : "", key, std::move(defaults));
      files.Add(path.filename().string(), info.size, info.modified_ns);
      files.AddCovered(key + path.filename().string());
    } else {
      errors.push_back({source, 0, "not a regular file or directory"});
    }
  }
  return files;
}

}  // namespace intake
