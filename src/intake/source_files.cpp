#include "intake/source_files.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/ignore_rules.h"
#include "intake/man/man.h"
#include "store/collection.h"

namespace intake {
namespace {

namespace fs = std::filesystem;

// A .torvdbignore larger than this is no list of patterns.
constexpr int64_t kMaxIgnoreFileSize = 64 * 1024;

// Hidden files (editors' leftovers, a build's temporary files, a
// .torvdbignore), the files of a collection built into the same directory
// and a folder's torvdb.yaml are no article sources.
bool Skipped(std::string_view name) {
  return (!name.empty() && name[0] == '.') || name == store::kDatabaseFile ||
         name == store::kTextFileName || name == std::string(store::kDatabaseFile) + "-lock" ||
         name == kFolderConfigName;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::UpperCase(a[i]) != base::UpperCase(b[i])) return false;
  }
  return true;
}

// The prefix that makes a path of a name in `dir`: `dir` with a separator.
std::string DirPrefix(const fs::path& dir) { return (dir / "").string(); }

std::string LastName(std::string_view real) {
  const std::size_t slash = real.rfind('/');
  return std::string(slash == std::string_view::npos ? real : real.substr(slash + 1));
}

std::string ParentOf(std::string_view real) {
  const std::size_t slash = real.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(real.substr(0, slash));
}

// `real` below (or at) `root`: the rest, "" for the root itself; false when
// it is not below it.
bool Below(std::string_view real, std::string_view root, std::string& rest) {
  if (real == root) {
    rest.clear();
    return true;
  }
  const std::string_view base = root == "/" ? std::string_view() : root;
  if (real.size() > base.size() + 1 && real.starts_with(base) && real[base.size()] == '/') {
    rest = std::string(real.substr(base.size() + 1));
    return true;
  }
  return false;
}

template <typename Map>
bool HoldsPrefix(const Map& map, std::string_view prefix) {
  const auto it = map.lower_bound(prefix);
  return it != map.end() && std::string_view(it->first).starts_with(prefix);
}

// The folders (real paths) whose sources' names begin with a prefix:
// those the collection remembers and those this command line adds.
class Roots {
 public:
  explicit Roots(const KnownSources* known) : known_(known) {
    if (known_ == nullptr) return;
    for (const auto& [key, real] : known_->roots) Put(key, real);
  }

  // The prefix of the names of the sources in the folder `real`.
  std::string KeyFor(const std::string& real, SourceFiles& files) {
    std::string rest;
    for (const auto& [key, root] : by_key_) {
      if (Below(real, root, rest)) return rest.empty() ? key : key + rest + "/";
    }
    if (known_ != nullptr && known_->roots.empty() &&
        (!known_->by_path.empty() || !known_->set_aside.empty())) {
      // A collection that remembers no folders named its sources by the
      // folder named on the command line: the folder (or one above it)
      // whose name leads names it holds is that folder.
      for (std::string above = real; above != "/"; above = ParentOf(above)) {
        std::string below;
        Below(real, above, below);
        const std::string key = LastName(above) + "/";
        const std::string prefix = below.empty() ? key : key + below + "/";
        if (HoldsPrefix(known_->by_path, prefix) || HoldsPrefix(known_->set_aside, prefix)) {
          Add(key, above, files);
          return prefix;
        }
      }
    }
    std::string key = real == "/" ? std::string() : LastName(real) + "/";
    // Another folder of the same name is another root: its names stay apart.
    for (int n = 2; !key.empty() && by_key_.contains(key); ++n) {
      key = LastName(real) + "~" + std::to_string(n) + "/";
    }
    if (!key.empty()) Add(key, real, files);
    return key;
  }

  // The prefix of a root whose real path is `real`, or nullptr.
  const std::string* RootAt(const std::string& real) const {
    const auto it = by_real_.find(real);
    return it == by_real_.end() ? nullptr : &it->second;
  }

 private:
  void Put(const std::string& key, const std::string& real) {
    by_key_[key] = real;
    by_real_[real] = key;
  }
  void Add(const std::string& key, const std::string& real, SourceFiles& files) {
    Put(key, real);
    files.AddRoot(key, real);
  }

  const KnownSources* known_;
  std::map<std::string, std::string> by_key_;
  std::unordered_map<std::string, std::string> by_real_;
};

struct Listed {
  uint64_t begin = 0;
  uint32_t length = 0;
  platform::EntryKind kind = platform::EntryKind::kFile;
  platform::FileInfo info;
};

// One folder's listing, its entries sorted by name, the hidden names and
// the collection's own left out.
struct Listing {
  base::Status status;
  std::string names;
  std::vector<Listed> entries;
  bool has_config = false;
  bool has_ignore = false;
};

void ListFolder(platform::FileSystem& fs, const std::string& dir, Listing& listing) {
  listing.status = fs.ListEntriesWithInfo(
      dir, [&](std::string_view name, platform::EntryKind kind, const platform::FileInfo& info) {
        if (name == kFolderConfigName) listing.has_config = true;
        if (name == kIgnoreFileName) listing.has_ignore = true;
        if (Skipped(name)) return;
        listing.entries.push_back(
            {listing.names.size(), static_cast<uint32_t>(name.size()), kind, info});
        listing.names += name;
      });
  const std::string_view names = listing.names;
  std::sort(listing.entries.begin(), listing.entries.end(), [&](const Listed& a, const Listed& b) {
    return names.substr(a.begin, a.length) < names.substr(b.begin, b.length);
  });
}

// Folders listed ahead of the walk on worker threads: the walk asks for
// the folders it will enter, in its order, and takes each listing as it
// enters the folder, so what it finds is what one thread finds. At most
// kAheadPerThread listings per thread wait, asked or done; a folder asked
// for past that is listed when the walk enters it.
class ListingsAhead {
 public:
  static constexpr std::size_t kAheadPerThread = 4;

  ListingsAhead(platform::FileSystem& fs, int threads)
      : fs_(fs), limit_(kAheadPerThread * static_cast<std::size_t>(threads)) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Run(); });
  }
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;
  ~ListingsAhead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    asked_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void Ask(const std::string& dir) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.size() >= limit_ || waiting_.contains(dir)) return;
      waiting_.emplace(dir, State{});
      queue_.push_back(dir);
    }
    asked_.notify_one();
  }

  // `dir`'s listing: the one listed ahead, else listed here.
  void Take(const std::string& dir, Listing& listing) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = waiting_.find(dir);
    if (it != waiting_.end() && !it->second.begun) {
      // Not begun yet: listed here, and no worker will.
      queue_.erase(std::find(queue_.begin(), queue_.end(), dir));
      waiting_.erase(it);
      it = waiting_.end();
    }
    if (it == waiting_.end()) {
      lock.unlock();
      ListFolder(fs_, dir, listing);
      return;
    }
    done_.wait(lock, [&] { return it->second.done; });
    listing = std::move(it->second.listing);
    waiting_.erase(it);
  }

 private:
  struct State {
    bool begun = false;
    bool done = false;
    Listing listing;
  };

  void Run() {
    for (;;) {
      std::string dir;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        asked_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        dir = std::move(queue_.front());
        queue_.pop_front();
        waiting_[dir].begun = true;
      }
      Listing listing;
      ListFolder(fs_, dir, listing);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        State& state = waiting_[dir];
        state.listing = std::move(listing);
        state.done = true;
      }
      done_.notify_all();
    }
  }

  platform::FileSystem& fs_;
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable done_;
  std::deque<std::string> queue_;
  std::map<std::string, State> waiting_;  // asked for and not taken
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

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
      for (const Listed& entry : listed) {
        if (entry.kind != platform::EntryKind::kDirectory) continue;
        const std::string name(std::string_view(names).substr(entry.begin, entry.length));
        if (!Ignored(relative + name, true)) ahead_->Ask(prefix + name);
      }
    }
    bool folder_added = false;
    for (Listed& entry : listed) {
      const std::string name(std::string_view(names).substr(entry.begin, entry.length));
      const bool is_directory = entry.kind == platform::EntryKind::kDirectory;
      if (Ignored(relative + name, is_directory)) continue;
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
      if (!FirstName(prefix + name, entry.info)) continue;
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

// The real path of `path`, or failing that its absolute form.
std::string RealOf(platform::FileSystem& fs, const std::string& path) {
  std::string real;
  if (fs.RealPath(path, real).ok()) return real;
  std::error_code error;
  real = fs::absolute(path, error).lexically_normal().string();
  while (real.size() > 1 && real.ends_with('/')) real.pop_back();
  return real;
}

}  // namespace

std::string SourceFiles::Path(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].dir + names_.substr(begin, name_end_[i] - begin);
}

std::string_view SourceFiles::Name(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return std::string_view(names_).substr(begin, name_end_[i] - begin);
}

void SourceFiles::KeyInto(std::size_t i, std::string& key) const {
  key = folders_[folder_of_[i]].key;
  key += Name(i);
}

std::string SourceFiles::Key(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].key + names_.substr(begin, name_end_[i] - begin);
}

const FolderDefaults& SourceFiles::Defaults(std::size_t i) const {
  return defaults_[folders_[folder_of_[i]].defaults];
}

bool SourceFiles::Stat(std::size_t i, int64_t& size, int64_t& mtime_ns) const {
  if ((flags_[i] & kStatFlag) == 0) return false;
  size = sizes_[i];
  mtime_ns = mtimes_[i];
  return true;
}

bool SourceFiles::Covers(std::string_view key) const {
  for (const std::string& covered : covered_) {
    if (covered.ends_with('/') ? key.starts_with(covered) : key == covered) return true;
  }
  return false;
}

void SourceFiles::AddFolder(std::string dir, std::string key, FolderDefaults defaults) {
  // Folders below one another mostly share their defaults: keep one copy.
  if (defaults_.empty() || !(defaults_.back() == defaults))
    defaults_.push_back(std::move(defaults));
  folders_.push_back({std::move(dir), std::move(key), static_cast<uint32_t>(defaults_.size() - 1)});
}

void SourceFiles::Add(std::string_view name, int64_t size, int64_t mtime_ns, bool unknown_kind) {
  folder_of_.push_back(static_cast<uint32_t>(folders_.size() - 1));
  names_ += name;
  name_end_.push_back(names_.size());
  sizes_.push_back(size);
  mtimes_.push_back(mtime_ns);
  flags_.push_back(
      static_cast<uint8_t>((unknown_kind ? kUnknownFlag : 0) | (size >= 0 ? kStatFlag : 0)));
}

SourceFiles SourceFiles::Subset(const std::vector<std::size_t>& indexes) const {
  SourceFiles subset;
  subset.covered_ = covered_;
  subset.passed_over_ = passed_over_;
  subset.notices_ = notices_;
  subset.new_roots_ = new_roots_;
  subset.warnings_setting_ = warnings_setting_;
  uint32_t last_folder = UINT32_MAX;
  for (const std::size_t i : indexes) {
    if (folder_of_[i] != last_folder) {
      last_folder = folder_of_[i];
      const Folder& folder = folders_[last_folder];
      subset.AddFolder(folder.dir, folder.key, defaults_[folder.defaults]);
    }
    const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
    subset.Add(std::string_view(names_).substr(begin, name_end_[i] - begin), sizes_[i], mtimes_[i],
               (flags_[i] & kUnknownFlag) != 0);
    if ((flags_[i] & kStatFlag) == 0) subset.flags_.back() &= ~kStatFlag;
  }
  return subset;
}

bool IsNoArticleName(std::string_view name) {
  if (IsManPageName(name)) return false;  // "ls.1.gz" is a page, not an archive
  static constexpr std::string_view kExtensions[] = {
      ".css", ".js",   ".mjs", ".map",   ".png",  ".jpg",   ".jpeg",   ".gif",  ".svg",   ".ico",
      ".bmp", ".webp", ".tif", ".tiff",  ".woff", ".woff2", ".ttf",    ".otf",  ".eot",   ".pdf",
      ".ps",  ".eps",  ".gz",  ".bz2",   ".xz",   ".zst",   ".zip",    ".tar",  ".tgz",   ".7z",
      ".mp3", ".mp4",  ".ogg", ".webm",  ".wav",  ".swf",   ".wasm",   ".jar",  ".exe",   ".dll",
      ".so",  ".o",    ".a",   ".class", ".pyc",  ".db",    ".sqlite", ".beam", ".chunk",
  };
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot);
  for (const std::string_view known : kExtensions) {
    if (SameIgnoringCase(known, extension)) return true;
  }
  return false;
}

NameKind KindOfName(std::string_view name) {
  if (IsManPageName(name)) return NameKind::kArticle;  // "ls.1", "ls.1.gz", "Carp.3perl.gz"
  static constexpr std::string_view kArticleExtensions[] = {".md", ".markdown", ".html", ".htm"};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = name.substr(dot);
    for (const std::string_view known : kArticleExtensions) {
      if (SameIgnoringCase(known, extension)) return NameKind::kArticle;
    }
  }
  return IsNoArticleName(name) ? NameKind::kNoArticle : NameKind::kUnknown;
}

bool StartsWithKnownHeader(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);  // a byte-order mark
  const std::string_view line = head.substr(0, head.find('\n'));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string name = base::Trim(line.substr(0, colon));
  for (const std::string_view known : {"Number", "Title", "Product", "Version", "OS", "Encoding"}) {
    if (SameIgnoringCase(name, known)) return true;
  }
  return false;
}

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
