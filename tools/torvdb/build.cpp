#include "build.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "base/text.h"
#include "encoding.h"
#include "interrupt.h"
#include "platform/temporary_directory.h"
#include "progress.h"
#include "sample.h"
#include "store/change_outcome.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxErrorsShown = 50;

constexpr int64_t kHeadLimit = 64 * 1024;
// Sources up to this size are read whole and parsed in memory; a larger one
// in the header format whose body needs no conversion has only its head
// read until its body is written.
constexpr int64_t kWholeFileLimit = 64 * 1024 * 1024;
constexpr int64_t kHead = -1;
constexpr int64_t kWholeFile = -2;

// Reads `length` bytes at `offset` of `path` into `bytes`; with `size` (and
// `mtime_ns`), the file's size (and modification time) too. A length of
// kHead reads up to kHeadLimit bytes, kWholeFile everything from `offset`.
base::Status ReadFile(const std::string& path, int64_t offset, int64_t length, std::string& bytes,
                      int64_t* size = nullptr, int64_t* mtime_ns = nullptr) {
  platform::FileSystem& files = platform::RealFileSystem();
  if (mtime_ns != nullptr) {
    // Looked at before the read: a change while it is read shows at the
    // next look.
    platform::FileInfo info;
    RETURN_IF_ERROR(files.Look(path, platform::Follow::kLinks, info));
    *mtime_ns = info.modified_ns;
  }
  std::unique_ptr<platform::File> file;
  RETURN_IF_ERROR(files.Open(path, platform::OpenMode::kRead, file));
  int64_t file_size = 0;
  RETURN_IF_ERROR(file->Size(file_size));
  if (size != nullptr) *size = file_size;
  if (length == kHead) length = std::min<int64_t>(file_size - offset, kHeadLimit);
  if (length == kWholeFile) length = file_size - offset;
  if (offset + length > file_size) {
    return base::Status(base::kDeviceIoError, path + ": the file changed while it was read");
  }
  bytes.resize(static_cast<std::size_t>(length));
  return platform::ReadExactly(*file, offset, bytes, path);
}

// Hidden files (editors' leftovers, a build's temporary files), the files
// of a collection built into the same directory and a folder's torvdb.yaml
// are no article sources.
bool Skipped(const fs::path& path) {
  const std::string name = path.filename().string();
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
bool ListDirectory(const fs::path& dir, std::string& names, std::vector<Listed>& listed,
                   SourceFiles& files, std::vector<SourceProblem>& errors) {
  std::error_code error;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (Skipped(it->path())) continue;
    std::error_code kind_error;
    Kind kind;
    if (it->is_directory(kind_error)) {
      // A link to a directory could lead back up the tree: follow only real
      // directories.
      if (it->is_symlink(kind_error)) continue;
      kind = Kind::kDirectory;
    } else if (it->is_regular_file(kind_error)) {
      kind = Kind::kFile;
    } else {
      continue;
    }
    const std::string name = it->path().filename().string();
    if (kind == Kind::kFile && IsNoArticleName(name)) {
      files.PassOver();
      continue;
    }
    listed.push_back({names.size(), static_cast<uint32_t>(name.size()), kind});
    names += name;
  }
  if (error) {
    errors.push_back({dir.string(), 0, "cannot list the directory: " + error.message()});
    return false;
  }
  std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) {
    return std::string_view(names).substr(a.begin, a.length) <
           std::string_view(names).substr(b.begin, b.length);
  });
  return true;
}

void CollectDirectory(const fs::path& dir, const std::string& key, FolderDefaults defaults,
                      SourceFiles& files, std::vector<SourceProblem>& errors) {
  ReadFolderConfig(dir, defaults, errors);
  std::string names;
  std::vector<Listed> listed;
  if (!ListDirectory(dir, names, listed, files, errors)) return;
  bool folder_added = false;
  for (const Listed& entry : listed) {
    const std::string_view name = std::string_view(names).substr(entry.begin, entry.length);
    if (entry.kind == Kind::kDirectory) {
      CollectDirectory(dir / std::string(name), key + std::string(name) + "/", defaults, files,
                       errors);
      folder_added = false;  // the files after it are in this folder again
      continue;
    }
    if (!folder_added) files.AddFolder(DirPrefix(dir), key, defaults);
    folder_added = true;
    files.Add(name);
  }
}

int64_t NumberValue(const std::string& digits) { return std::stoll(digits); }

// A failure for a message: a path in it may hold any bytes, so it is escaped.
std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

// Whether the bytes need converting: a byte above 127 or a CR LF pair
// (`last` is the byte before them, and becomes their last).
bool NeedsConverting(std::string_view piece, char& last) {
  // Word by word: a large file is mostly zeros or ASCII, and this runs over
  // every byte of it.
  const std::size_t words = piece.size() / 8;
  uint64_t high = 0;
  for (std::size_t w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, piece.data() + w * 8, 8);
    high |= word;
  }
  for (std::size_t i = words * 8; i < piece.size(); ++i)
    high |= static_cast<unsigned char>(piece[i]);
  bool needs = (high & 0x8080808080808080ULL) != 0;
  for (std::size_t cr = piece.find('\r'); !needs && cr != std::string_view::npos;
       cr = piece.find('\r', cr + 1)) {
    needs = cr + 1 < piece.size() && piece[cr + 1] == '\n';
  }
  if (last == '\r' && !piece.empty() && piece[0] == '\n') needs = true;
  if (!piece.empty()) last = piece.back();
  return needs;
}

// Reads the file at `path` in pieces, so a large file costs no memory:
// `plain` when nothing in it needs converting (no byte above 127 and no CR
// LF pair), and the hash of its bytes.
base::Status ScanFile(const std::string& path, int64_t size, bool& plain, uint64_t& hash) {
  constexpr int64_t kPiece = 1 << 20;
  std::string piece;
  char last = 0;
  plain = true;
  ContentHasher hasher;
  for (int64_t offset = 0; offset < size; offset += kPiece) {
    RETURN_IF_ERROR(ReadFile(path, offset, std::min(kPiece, size - offset), piece));
    hasher.Update(piece);
    if (plain && NeedsConverting(piece, last)) plain = false;
  }
  hash = hasher.Digest();
  return base::Status::Ok();
}

// One source as read and checked: its fields, and its body unless it is
// read only when written (body_offset at or above 0: the body is
// body_length bytes of the file from there, as they stand); and what the
// collection is to remember of its file.
struct Planned {
  Article article;
  bool parsed = false;  // false: refused or skipped, its problems appended
  int64_t body_offset = -1;
  int64_t body_length = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t hash = 0;
};

// Reads and parses the source at `path` into `source`; a refused or skipped
// source is left unparsed, with its problems appended. A source past the
// size limit is refused before it is read whole, unless it is one in the
// header format whose body is copied as it stands (only its head is ever in
// memory). Fails only when the file cannot be read.
base::Status PlanOne(const std::string& path, Planned& source, const SourceOptions& options,
                     std::string& bytes, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings) {
  int64_t size = 0;
  RETURN_IF_ERROR(ReadFile(path, 0, kHead, bytes, &size, &source.mtime_ns));
  source.size = size;
  const SourceFormat format = options.format.value_or(FormatFromName(path));
  const bool too_large = size > options.max_source_size;
  if ((too_large || size > kWholeFileLimit) && format == SourceFormat::kHeader) {
    bool plain = false;
    RETURN_IF_ERROR(ScanFile(path, size, plain, source.hash));
    if (plain || options.raw) {
      int64_t offset = 0;
      if (ParseHeaderOnly(path, bytes, options, source.article, offset, errors, warnings) ==
          SourceOutcome::kArticle) {
        source.parsed = true;
        source.body_offset = offset;
        source.body_length = size - offset;
      }
      return base::Status::Ok();
    }
  }
  if (too_large) {
    errors.push_back({path, 0, SizeLimitText(size, options.max_source_size)});
    return base::Status::Ok();
  }
  if (size > static_cast<int64_t>(bytes.size())) {
    RETURN_IF_ERROR(ReadFile(path, 0, kWholeFile, bytes, &size));
  }
  source.hash = ContentHash(bytes);
  if (ParseArticle(path, bytes, options, source.article, errors, warnings) ==
      SourceOutcome::kArticle) {
    source.parsed = true;
    source.body_length = static_cast<int64_t>(source.article.body.size());
  }
  return base::Status::Ok();
}

// A digest of an article's fields as parsed, so that a source parsed again
// when written can be told from one that changed, with no copy of them kept.
uint64_t FieldsHash(const Article& article) {
  std::string all;
  for (const std::string* field :
       {&article.number, &article.title, &article.product, &article.version, &article.os}) {
    all += std::to_string(field->size());
    all += ':';
    all += *field;
  }
  return std::hash<std::string>()(all);
}

// The digits of a stored NUM as they were written.
std::string Digits(const store::ArticleRecord& record) {
  const std::string_view num = store::Text(record.NUM);
  return std::string(num.substr(std::min(num.find_first_not_of(' '), num.size())));
}

// An unnamed file for the plan's records, gone once closed: in `preferred`
// when that is a directory that takes one, else in the temporary directory
// ($TMPDIR or /tmp, read at start-up).
// `where` names the directory tried last when none can be made.
base::Status OpenTemporary(const std::string& preferred, std::unique_ptr<platform::File>& file,
                           std::string& where) {
  std::vector<std::string> dirs;
  std::error_code error;
  if (!preferred.empty() && fs::is_directory(preferred, error)) dirs.push_back(preferred);
  dirs.push_back(platform::TemporaryDirectory());
  base::Status status;
  for (const std::string& dir : dirs) {
    where = dir;
    status = platform::RealFileSystem().CreateUnnamed(dir, file);
    if (status.ok()) return status;
  }
  return status;
}

}  // namespace

// An article's record and what else is needed of it now and then: for a
// message, or to tell whether its source changed.
struct __attribute__((packed)) BuildPlan::Slot {
  store::ArticleRecord record;  // NUM blank for a source that named no number
  int32_t number_line;
  int32_t body_line;
  int64_t body_offset;  // as Planned's
  uint64_t fields_hash;
  int64_t size;  // what the collection remembers of the file
  int64_t mtime_ns;
  uint64_t hash;
  uint32_t origin_length;  // the page's address follows the slot
  uint8_t body_follows;    // the body is kept: its bytes follow the address
};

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

base::Status HashSourceFile(const std::string& path, int64_t size, uint64_t& hash) {
  bool plain = false;
  return ScanFile(path, size, plain, hash);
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

SourceFiles CollectSourceFiles(const std::vector<std::string>& sources,
                               std::vector<SourceProblem>& errors) {
  SourceFiles files;
  for (const std::string& source : sources) {
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (error || !fs::exists(status)) {
      errors.push_back({source, 0, "no such file or directory"});
    } else if (fs::is_directory(status)) {
      const std::string key = FolderName(source);
      files.AddCovered(key);
      CollectDirectory(source, key, {}, files, errors);
    } else if (fs::is_regular_file(status)) {
      // Named by itself, a file is read whatever its name, and takes the
      // torvdb.yaml of its own folder.
      const fs::path path(source);
      const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
      FolderDefaults defaults;
      ReadFolderConfig(parent, defaults, errors);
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

BuildPlan::BuildPlan(BuildPlan&& other) noexcept { *this = std::move(other); }

BuildPlan& BuildPlan::operator=(BuildPlan&& other) noexcept {
  std::swap(files_, other.files_);
  std::swap(articles_, other.articles_);
  std::swap(text_length_, other.text_length_);
  std::swap(slots_, other.slots_);
  return *this;
}

BuildPlan::~BuildPlan() = default;

namespace {

base::Status ReadAt(platform::File& file, uint64_t offset, char* bytes, std::size_t length) {
  return platform::ReadExactly(file, static_cast<int64_t>(offset), std::span<char>(bytes, length),
                               "a temporary file");
}

}  // namespace

base::Status BuildPlan::ReadSlot(uint64_t at, Slot& into) const {
  return ReadAt(*slots_, at, reinterpret_cast<char*>(&into), sizeof(Slot));
}

base::Status BuildPlan::Read(std::size_t i, const SourceOptions& options,
                             store::ArticleRecord& record, std::string& body,
                             KnownSource* source) const {
  const Entry& entry = articles_[i];
  Slot slot;
  RETURN_IF_ERROR(ReadSlot(entry.slot, slot));
  record = slot.record;
  // A source that named no number was numbered after it was read.
  if (base::Trim(store::Text(record.NUM)).empty()) {
    store::SetText(record.NUM, store::NumKey(std::to_string(entry.number)));
  }
  const uint64_t after_origin = entry.slot + sizeof(Slot) + slot.origin_length;
  if (source != nullptr) {
    *source = {entry.number, slot.size, slot.mtime_ns, slot.hash, {}};
    source->origin_url.resize(slot.origin_length);
    RETURN_IF_ERROR(
        ReadAt(*slots_, entry.slot + sizeof(Slot), source->origin_url.data(), slot.origin_length));
  }
  if (slot.body_follows != 0) {
    body.resize(static_cast<std::size_t>(entry.body_length));
    return ReadAt(*slots_, after_origin, body.data(), body.size());
  }
  const std::string path = files_.Path(entry.file);
  if (slot.body_offset >= 0) return ReadFile(path, slot.body_offset, entry.body_length, body);
  std::string bytes;
  RETURN_IF_ERROR(ReadFile(path, 0, kWholeFile, bytes));
  Article article;
  std::vector<SourceProblem> ignored_errors;
  std::vector<SourceProblem> ignored_warnings;
  const SourceOutcome outcome =
      ParseArticle(path, bytes, OptionsForFolder(options, files_.Defaults(entry.file)), article,
                   ignored_errors, ignored_warnings);
  body = std::move(article.body);
  if (outcome != SourceOutcome::kArticle || FieldsHash(article) != slot.fields_hash ||
      article.number_line != slot.number_line || article.body_line != slot.body_line ||
      static_cast<int64_t>(body.size()) != entry.body_length) {
    return base::Status(base::kDeviceIoError,
                        path + ": the file changed while the collection was written");
  }
  return base::Status::Ok();
}

// The temporary file a plan keeps its slots in, written through a buffer,
// and the problems of writing and reading it.
class PlanWriter {
 public:
  PlanWriter(BuildPlan& plan, PlanReport& report) : plan_(plan), report_(report) {}

  bool Open(const std::string& temp_dir) {
    const base::Status made = OpenTemporary(temp_dir, plan_.slots_, where_);
    if (!made.ok())
      report_.errors.push_back({where_, 0, "cannot make a temporary file: " + Describe(made)});
    return made.ok();
  }

  // Where the next bytes land in the file.
  uint64_t position() const { return flushed_ + buffer_.size(); }

  bool Append(std::string_view bytes) {
    if (bytes.size() >= kBuffer) {
      // A large body goes straight to the file, not through a copy.
      return Flush() && Write(bytes);
    }
    buffer_ += bytes;
    return buffer_.size() < kBuffer || Flush();
  }

  bool Flush() {
    const bool written = Write(buffer_);
    buffer_.clear();
    return written;
  }

  bool ReadSlot(const BuildPlan::Entry& entry, BuildPlan::Slot& slot) {
    const base::Status read = plan_.ReadSlot(entry.slot, slot);
    if (!read.ok()) {
      report_.errors.push_back({where_, 0, "cannot read a temporary file: " + Describe(read)});
    }
    return read.ok();
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  bool Write(std::string_view bytes) {
    const base::Status written = plan_.slots_->WriteAt(static_cast<int64_t>(flushed_), bytes);
    if (written.ok()) flushed_ += bytes.size();
    if (!written.ok()) {
      report_.errors.push_back({where_, 0, "cannot write a temporary file: " + Describe(written)});
    }
    return written.ok();
  }

  BuildPlan& plan_;
  PlanReport& report_;
  std::string where_;
  std::string buffer_;
  uint64_t flushed_ = 0;
};

namespace {

constexpr int32_t kUnnumbered = -1;
constexpr int32_t kHighestNumber = 999999;

// Under keep_going, the problems appended to `errors` since `before` are
// those of one source left out.
void SetAside(PlanReport& report, std::size_t before, bool keep_going) {
  if (!keep_going || report.errors.size() == before) return;
  report.skipped.insert(report.skipped.end(), report.errors.begin() + static_cast<long>(before),
                        report.errors.end());
  report.errors.resize(before);
  ++report.skipped_sources;
}

// Reads and parses every source, keeping each parsed one's slot (and,
// within `kept_bytes`, its body) in the temporary file. False when that
// file fails.
bool ReadSources(BuildPlan& plan, const SourceOptions& options, const PlanSettings& settings,
                 std::vector<BuildPlan::Entry>& entries, PlanWriter& writer, PlanReport& report) {
  const SourceFiles& files = plan.files();
  entries.reserve(files.size());
  int64_t kept = 0;
  std::string bytes;
  Progress progress("checking");
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Update(static_cast<int64_t>(i), static_cast<int64_t>(files.size()));
    const std::string path = files.Path(i);
    const std::size_t errors_before = report.errors.size();
    Planned source;
    const base::Status planned = PlanOne(path, source, OptionsForFolder(options, files.Defaults(i)),
                                         bytes, report.errors, report.warnings);
    if (!planned.ok()) report.errors.push_back({path, 0, "cannot read: " + Describe(planned)});
    SetAside(report, errors_before, settings.keep_going);
    if (!planned.ok() || !source.parsed) continue;
    const Article& a = source.article;
    const bool keep = source.body_offset < 0 && kept + source.body_length <= settings.kept_bytes;
    if (keep) kept += source.body_length;
    BuildPlan::Entry entry;
    entry.body_length = source.body_length;
    entry.number = a.number.empty() ? kUnnumbered : static_cast<int32_t>(NumberValue(a.number));
    entry.file = static_cast<uint32_t>(i);
    entry.slot = writer.position();
    const BuildPlan::Slot slot{
        store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0),
        a.number_line,
        a.body_line,
        source.body_offset,
        FieldsHash(a),
        source.size,
        source.mtime_ns,
        source.hash,
        static_cast<uint32_t>(a.origin_url.size()),
        static_cast<uint8_t>(keep ? 1 : 0)};
    if (!writer.Append(std::string_view(reinterpret_cast<const char*>(&slot), sizeof(slot))) ||
        !writer.Append(a.origin_url) || (keep && !writer.Append(a.body))) {
      return false;
    }
    entries.push_back(entry);
  }
  return writer.Flush();
}

// Numbers the sources that named none: the number the collection
// remembers for the source, unless a source of the plan names it; else the
// next above every number in use, remembered or ever given.
void NumberUnnumbered(const SourceFiles& files, const PlanSettings& settings,
                      std::vector<BuildPlan::Entry>& entries, PlanReport& report) {
  std::vector<bool> claimed(kHighestNumber + 1, false);
  int32_t highest = settings.highest_in_use;
  bool any_unnumbered = false;
  for (const BuildPlan::Entry& entry : entries) {
    if (entry.number == kUnnumbered) {
      any_unnumbered = true;
      continue;
    }
    claimed[static_cast<std::size_t>(entry.number)] = true;
    highest = std::max(highest, entry.number);
  }
  if (!any_unnumbered) return;
  const KnownSources* known = settings.known;
  if (known != nullptr) {
    highest = std::max(highest, known->highest_given);
    for (const auto& [key, source] : known->by_path) highest = std::max(highest, source.number);
    for (BuildPlan::Entry& entry : entries) {
      if (entry.number != kUnnumbered) continue;
      const KnownSource* remembered = known->Find(files.Key(entry.file));
      if (remembered == nullptr || claimed[static_cast<std::size_t>(remembered->number)]) continue;
      entry.number = remembered->number;
      claimed[static_cast<std::size_t>(entry.number)] = true;
    }
  }
  highest = std::max(highest, 0);  // Q0 is no number to hand out
  for (BuildPlan::Entry& entry : entries) {
    if (entry.number != kUnnumbered) continue;
    if (highest >= kHighestNumber) {
      report.errors.push_back({files.Path(entry.file), 0,
                               "no article number is left to give (" +
                                   std::to_string(kHighestNumber) + " has been given)"});
      return;
    }
    entry.number = ++highest;
  }
}

// Sorts the articles by number and refuses (or, under keep_going, leaves
// out) a later source of a number already used. False when the temporary
// file fails.
bool DropDuplicates(const SourceFiles& files, bool keep_going,
                    std::vector<BuildPlan::Entry>& articles, PlanWriter& writer,
                    PlanReport& report) {
  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader. The first planned of equal numbers
  // stays first.
  std::sort(articles.begin(), articles.end(),
            [](const BuildPlan::Entry& a, const BuildPlan::Entry& b) {
              return a.number != b.number ? a.number < b.number : a.file < b.file;
            });
  std::size_t unique = 0;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    if (unique > 0 && articles[unique - 1].number == articles[i].number) {
      BuildPlan::Slot first;
      BuildPlan::Slot again;
      if (!writer.ReadSlot(articles[unique - 1], first) || !writer.ReadSlot(articles[i], again)) {
        return false;
      }
      const std::size_t before = report.errors.size();
      report.errors.push_back({files.Path(articles[i].file), again.number_line,
                               "Number " + Digits(again.record) + " is already used by " +
                                   Printable(files.Path(articles[unique - 1].file)) + ":" +
                                   std::to_string(first.number_line)});
      SetAside(report, before, keep_going);
      continue;
    }
    articles[unique++] = articles[i];
  }
  articles.resize(unique);
  return true;
}

// The length of the text the articles make; a problem when it would pass
// what a collection can hold.
int64_t CheckTextLength(const SourceFiles& files, const std::vector<BuildPlan::Entry>& articles,
                        PlanWriter& writer, PlanReport& report) {
  int64_t text_length = 0;
  for (const BuildPlan::Entry& article : articles) {
    // START (text_length + 1) must be a signed 32-bit position too, even for
    // an empty body after a full text file.
    const bool start_fits = text_length < store::kMaxTextLength;
    text_length += article.body_length;
    if (!start_fits || text_length > store::kMaxTextLength) {
      BuildPlan::Slot slot;
      if (!writer.ReadSlot(article, slot)) break;
      report.errors.push_back({files.Path(article.file), slot.body_line,
                               "with this body the text file would hold " +
                                   std::to_string(text_length) + " bytes or more, past the " +
                                   std::to_string(store::kMaxTextLength) +
                                   " a collection can hold"});
      break;
    }
  }
  return text_length;
}

}  // namespace

BuildPlan PlanBuild(SourceFiles files, const SourceOptions& options, const PlanSettings& settings,
                    PlanReport& report) {
  BuildPlan plan;
  plan.files_ = std::move(files);
  PlanWriter writer(plan, report);
  if (!writer.Open(settings.temp_dir)) return plan;
  std::vector<BuildPlan::Entry>& articles = plan.articles_;
  if (!ReadSources(plan, options, settings, articles, writer, report)) return plan;
  NumberUnnumbered(plan.files_, settings, articles, report);
  if (!DropDuplicates(plan.files_, settings.keep_going, articles, writer, report)) return plan;
  plan.text_length_ = CheckTextLength(plan.files_, articles, writer, report);
  return plan;
}

BuildPlan PlanBuild(SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir, int64_t kept_bytes) {
  PlanSettings settings;
  settings.temp_dir = temp_dir;
  settings.kept_bytes = kept_bytes;
  PlanReport report;
  report.errors = std::move(errors);
  report.warnings = std::move(warnings);
  BuildPlan plan = PlanBuild(std::move(files), options, settings, report);
  errors = std::move(report.errors);
  warnings = std::move(report.warnings);
  return plan;
}

base::Status WriteCollection(const std::string& dir, const BuildPlan& plan,
                             const SourceOptions& options, const KnownSources* known) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return base::FromErrno(error.value(), dir);

  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  store::NamedWriter* named = builder.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  Progress progress("building");
  store::ArticleRecord record;
  std::string body;
  KnownSource source;
  int64_t written = 0;
  // The sources of this build are remembered afresh; the highest number
  // ever given outlives those that are gone.
  int32_t highest = known != nullptr ? known->highest_given : -1;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    RETURN_IF_ERROR(plan.Read(i, options, record, body, &source));
    RETURN_IF_ERROR(builder.Add(record, body));
    RETURN_IF_ERROR(RememberSource(*named, plan.Key(i), source));
    highest = std::max(highest, plan.number(i));
    written += plan.body_length(i);
    progress.Update(written, plan.text_length());
  }
  if (highest >= 0) RETURN_IF_ERROR(RememberHighestGiven(*named, highest));
  return builder.Commit();
}

namespace {

// The article count of the collection a build in `dir` replaces: -1 when
// there is none, -2 when it cannot be read.
int64_t ExistingArticleCount(const std::string& dir) {
  std::error_code error;
  if (!fs::exists(fs::path(dir) / store::kDatabaseFile, error)) return -1;
  store::Collection collection;
  if (!store::OpenCollection(dir, collection).ok()) return -2;
  int64_t count = 0;
  const base::Status walked =
      store::WalkIndex(*collection.table, store::kNumIdx, [&](const store::ArticleRecord&) {
        ++count;
        return base::Status::Ok();
      });
  collection.table->Close();
  return walked.ok() ? count : -2;
}

}  // namespace

bool SourceOptionsFrom(const Invocation& invocation, const Streams& streams,
                       std::string_view command, SourceOptions& options) {
  options.raw = invocation.Has("raw");
  options.strict = invocation.Has("strict");
  options.truncate = invocation.Has("truncate");
  options.number_from_name = invocation.Has("number-from-name");
  options.no_links = invocation.Has("no-links");
  options.unnumbered_ok = true;  // the collection numbers them
  if (invocation.values.contains("format")) {
    SourceFormat format;
    if (!ParseFormatName(invocation.Value("format"), format)) {
      UsageError(streams, command,
                 "--format takes header, markdown or html, not \"" +
                     Printable(invocation.Value("format")) + "\"");
      return false;
    }
    options.format = format;
  }
  if (invocation.values.contains("max-source-size") &&
      !ParseSize(invocation.Value("max-source-size"), options.max_source_size)) {
    UsageError(streams, command,
               "--max-source-size takes a size in bytes (suffix K, M or G), not \"" +
                   Printable(invocation.Value("max-source-size")) + "\"");
    return false;
  }
  for (auto [name, field] :
       {std::pair{"product", &options.defaults.product},
        std::pair{"version", &options.defaults.version}, std::pair{"os", &options.defaults.os}}) {
    if (invocation.values.contains(name)) *field = invocation.Value(name);
  }
  options.title_strip = invocation.Value("title-strip");
  return true;
}

namespace {

// Writes the first problems of `problems` (then how many more) after `prefix`.
void WriteProblems(const Streams& streams, const std::string& prefix,
                   const std::vector<SourceProblem>& problems) {
  for (std::size_t i = 0; i < problems.size() && i < kMaxErrorsShown; ++i) {
    streams.err << prefix << problems[i].ToString() << "\n";
  }
  if (problems.size() > kMaxErrorsShown) {
    streams.err << prefix << "... and " << problems.size() - kMaxErrorsShown << " more problems\n";
  }
}

}  // namespace

int PlanSources(const Invocation& invocation, const Streams& streams, std::string_view command,
                std::string_view untouched, SourcePlan& plan) {
  plan.dir = invocation.Value("out", ".");
  if (plan.dir.empty()) return UsageError(streams, command, "the directory name is empty");
  if (!SourceOptionsFrom(invocation, streams, command, plan.options)) return kExitUsage;
  if (std::string error; !WarningsOption(invocation, plan.warning_detail, error)) {
    return UsageError(streams, command, error);
  }
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  PlanReport report;
  PlanSettings settings;
  settings.temp_dir = plan.dir;
  settings.keep_going = invocation.Has("keep-going");
  if (const base::Status loaded = LoadKnownSources(plan.dir, plan.known, plan.highest_in_use);
      !loaded.ok()) {
    // A build replaces a collection it cannot read; a change cannot.
    if (command != "build") {
      return Failure(streams, command, Describe(loaded) + "; " + std::string(untouched));
    }
    plan.known = KnownSources{};
    plan.highest_in_use = -1;
  }
  settings.known = &plan.known;
  settings.highest_in_use = plan.highest_in_use;
  SourceFiles files = CollectSourceFiles(invocation.operands, report.errors);
  plan.articles = PlanBuild(std::move(files), plan.options, settings, report);
  plan.warnings = report.warnings.size();
  plan.skipped = std::move(report.skipped);
  plan.skipped_sources = report.skipped_sources;
  ReportWarnings(report.warnings, plan.warning_detail, prefix, streams.err);
  std::vector<SourceProblem>& errors = report.errors;
  if (errors.empty() && plan.articles.empty()) {
    errors.push_back({invocation.operands.front(), 0, "no article source files found"});
  }
  if (errors.empty()) return kExitOk;
  WriteProblems(streams, prefix, errors);
  streams.err << prefix << "refused (" << errors.size()
              << (errors.size() == 1 ? " problem" : " problems") << "); " << untouched << "\n";
  return kExitFailure;
}

int ReportSkipped(const Streams& streams, std::string_view command, const SourcePlan& plan,
                  std::size_t written) {
  if (plan.skipped_sources == 0) return kExitOk;
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  streams.err << prefix << "left out:\n";
  WriteProblems(streams, prefix, plan.skipped);
  const std::string_view done = command == "add"    ? "added "
                                : command == "sync" ? "synced "
                                                    : "built ";
  streams.err << prefix << done << written << (written == 1 ? " article; " : " articles; ")
              << "skipped " << plan.skipped_sources
              << (plan.skipped_sources == 1 ? " source\n" : " sources\n");
  return kExitSkipped;
}

std::string PassedOverText(const BuildPlan& plan) {
  const std::size_t count = plan.files().passed_over();
  if (count == 0) return "";
  return "; " + std::to_string(count) +
         (count == 1 ? " file that is no article" : " files that are no articles") + " passed over";
}

int RunBuild(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  if (const int planned = PlanSources(invocation, streams, "build", "nothing was written", plan);
      planned != kExitOk) {
    return planned;
  }
  const std::string& dir = plan.dir;
  const BuildPlan& articles = plan.articles;
  const int64_t replaced = ExistingArticleCount(dir);
  const base::Status written = WriteCollection(dir, articles, plan.options, &plan.known);
  if (!written.ok()) {
    return Failure(streams, "build",
                   Describe(written) + "; " + store::WhatAFailedChangeLeft(dir, Printable(dir)));
  }
  const int64_t text_length = articles.text_length();
  std::string replaced_text = "new collection";
  if (replaced == -2) replaced_text = "replaced an unreadable collection";
  if (replaced >= 0) {
    replaced_text =
        "replaced " + std::to_string(replaced) + (replaced == 1 ? " article" : " articles");
  }
  streams.out << "built " << Printable(dir) << ": " << articles.size()
              << (articles.size() == 1 ? " article, " : " articles, ") << text_length
              << " bytes of text (" << replaced_text << "), " << plan.warnings
              << (plan.warnings == 1 ? " warning" : " warnings") << PassedOverText(articles)
              << "\n";
  return ReportSkipped(streams, "build", plan, articles.size());
}

}  // namespace torvdb
