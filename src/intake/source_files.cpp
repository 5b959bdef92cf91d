#include "intake/source_files.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/text.h"
#include "intake/man/man.h"
#include "store/collection.h"

namespace intake {
namespace {

namespace fs = std::filesystem;

// Hidden files (editors' leftovers, a build's temporary files), the files
// of a collection built into the same directory and a folder's torvdb.yaml
// are no article sources.
bool Skipped(std::string_view name) {
  return (!name.empty() && name[0] == '.') || name == store::kDatabaseFile ||
         name == store::kTextFileName || name == std::string(store::kDatabaseFile) + "-lock" ||
         name == kFolderConfigName;
}

// The prefix that makes a path of a name in `dir`: `dir` with a separator.
std::string DirPrefix(const fs::path& dir) { return (dir / "").string(); }

// The name a folder given on the command line leads its sources' names
// with: its own name, however it was spelt ("docs", "./docs/", "/x/docs").
std::string FolderName(const fs::path& dir) {
  std::error_code error;
  fs::path absolute = fs::absolute(dir, error).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::string name = absolute.filename().string();
  return name.empty() || name == "/" ? std::string() : name + "/";
}

enum class Kind : uint8_t { kFile, kDirectory };
struct Listed {
  uint64_t begin = 0;
  uint32_t length = 0;
  Kind kind = Kind::kFile;
};

// The entries of `dir` worth looking at, sorted by name, their names in
// `names` (one string, not a path each: a directory may hold a million
// sources). Files that are no articles by name are counted in `files`.
bool ListDirectory(platform::FileSystem& fs, const std::string& dir, std::string& names,
                   std::vector<Listed>& listed, SourceFiles& files,
                   std::vector<SourceProblem>& errors) {
  const std::string prefix = DirPrefix(dir);
  const base::Status status =
      fs.ListEntries(dir, [&](std::string_view name, platform::EntryKind entry_kind) {
        if (Skipped(name)) return;
        Kind kind;
        if (entry_kind == platform::EntryKind::kDirectory) {
          kind = Kind::kDirectory;
        } else if (entry_kind == platform::EntryKind::kFile) {
          kind = Kind::kFile;
        } else if (entry_kind == platform::EntryKind::kLink) {
          // A link to a directory could lead back up the tree: follow only
          // real directories. A link to a file is that file.
          platform::FileInfo info;
          if (!fs.Look(prefix + std::string(name), platform::Follow::kLinks, info).ok() ||
              !info.regular) {
            return;
          }
          kind = Kind::kFile;
        } else {
          return;
        }
        if (kind == Kind::kFile && IsNoArticleName(name)) {
          files.PassOver();
          return;
        }
        listed.push_back({names.size(), static_cast<uint32_t>(name.size()), kind});
        names += name;
      });
  if (!status.ok()) {
    errors.push_back({dir, 0, "cannot list the directory: " + base::SystemText(status, dir)});
    return false;
  }
  std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) {
    return std::string_view(names).substr(a.begin, a.length) <
           std::string_view(names).substr(b.begin, b.length);
  });
  return true;
}

void CollectDirectory(platform::FileSystem& fs, const std::string& dir, const std::string& key,
                      FolderDefaults defaults, SourceFiles& files,
                      std::vector<SourceProblem>& errors) {
  ReadFolderConfig(fs, dir, defaults, errors);
  std::string names;
  std::vector<Listed> listed;
  if (!ListDirectory(fs, dir, names, listed, files, errors)) return;
  bool folder_added = false;
  for (const Listed& entry : listed) {
    const std::string_view name = std::string_view(names).substr(entry.begin, entry.length);
    if (entry.kind == Kind::kDirectory) {
      CollectDirectory(fs, (fs::path(dir) / std::string(name)).string(),
                       key + std::string(name) + "/", defaults, files, errors);
      folder_added = false;  // the files after it are in this folder again
      continue;
    }
    if (!folder_added) files.AddFolder(DirPrefix(dir), key, defaults);
    folder_added = true;
    files.Add(name);
  }
}

}  // namespace

std::string SourceFiles::Path(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].dir + names_.substr(begin, name_end_[i] - begin);
}

std::string SourceFiles::Key(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].key + names_.substr(begin, name_end_[i] - begin);
}

const FolderDefaults& SourceFiles::Defaults(std::size_t i) const {
  return defaults_[folders_[folder_of_[i]].defaults];
}

bool SourceFiles::Covers(std::string_view key) const {
  for (const std::string& covered : covered_) {
    if (covered.ends_with('/') ? key.starts_with(covered) : key == covered) return true;
  }
  return false;
}

void SourceFiles::AddFolder(std::string dir, std::string key, FolderDefaults defaults) {
  // Folders below one another mostly share their defaults: keep one copy.
  const auto same = [&](const FolderDefaults& other) {
    return other.defaults.product == defaults.defaults.product &&
           other.defaults.version == defaults.defaults.version &&
           other.defaults.os == defaults.defaults.os && other.title_strip == defaults.title_strip;
  };
  if (defaults_.empty() || !same(defaults_.back())) defaults_.push_back(std::move(defaults));
  folders_.push_back({std::move(dir), std::move(key), static_cast<uint32_t>(defaults_.size() - 1)});
}

void SourceFiles::Add(std::string_view name) {
  folder_of_.push_back(static_cast<uint32_t>(folders_.size() - 1));
  names_ += name;
  name_end_.push_back(names_.size());
}

SourceFiles SourceFiles::Subset(const std::vector<std::size_t>& indexes) const {
  SourceFiles subset;
  subset.covered_ = covered_;
  subset.passed_over_ = passed_over_;
  uint32_t last_folder = UINT32_MAX;
  for (const std::size_t i : indexes) {
    if (folder_of_[i] != last_folder) {
      last_folder = folder_of_[i];
      const Folder& folder = folders_[last_folder];
      subset.AddFolder(folder.dir, folder.key, defaults_[folder.defaults]);
    }
    const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
    subset.Add(std::string_view(names_).substr(begin, name_end_[i] - begin));
  }
  return subset;
}

bool IsNoArticleName(std::string_view name) {
  if (IsManPageName(name)) return false;  // "ls.1.gz" is a page, not an archive
  static constexpr std::string_view kExtensions[] = {
      ".css", ".js",   ".mjs", ".map",   ".png",  ".jpg",   ".jpeg",   ".gif", ".svg", ".ico",
      ".bmp", ".webp", ".tif", ".tiff",  ".woff", ".woff2", ".ttf",    ".otf", ".eot", ".pdf",
      ".ps",  ".eps",  ".gz",  ".bz2",   ".xz",   ".zst",   ".zip",    ".tar", ".tgz", ".7z",
      ".mp3", ".mp4",  ".ogg", ".webm",  ".wav",  ".swf",   ".wasm",   ".jar", ".exe", ".dll",
      ".so",  ".o",    ".a",   ".class", ".pyc",  ".db",    ".sqlite",
  };
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot);
  for (const std::string_view known : kExtensions) {
    if (known.size() != extension.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < known.size() && same; ++i) {
      same = base::UpperCase(known[i]) == base::UpperCase(extension[i]);
    }
    if (same) return true;
  }
  return false;
}

SourceFiles CollectSourceFiles(platform::FileSystem& fs, const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors) {
  SourceFiles files;
  for (const std::string& source : sources) {
    platform::FileInfo info;
    if (!fs.Look(source, platform::Follow::kLinks, info).ok() || !info.exists) {
      errors.push_back({source, 0, "no such file or directory"});
    } else if (info.directory) {
      const std::string key = FolderName(source);
      files.AddCovered(key);
      CollectDirectory(fs, source, key, {}, files, errors);
    } else if (info.regular) {
      // Named by itself, a file is read whatever its name, and takes the
      // torvdb.yaml of its own folder.
      const fs::path path(source);
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
      FolderDefaults defaults;
      ReadFolderConfig(fs, parent.string(), defaults, errors);
      const std::string key = FolderName(parent);
      files.AddFolder(path.has_parent_path() ? DirPrefix(parent) : "", key, std::move(defaults));
      files.Add(path.filename().string());
      files.AddCovered(key + path.filename().string());
    } else {
      errors.push_back({source, 0, "not a regular file or directory"});
    }
  }
  return files;
}

}  // namespace intake
