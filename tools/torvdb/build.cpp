#include "build.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "encoding.h"
#include "interrupt.h"
#include "progress.h"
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

// Reads `length` bytes at `offset` of `path` into `bytes`; with `size`, the
// file's size too. A length of kHead reads up to kHeadLimit bytes, kWholeFile
// everything from `offset`.
base::Status ReadFile(const std::string& path, int64_t offset, int64_t length, std::string& bytes,
                      int64_t* size = nullptr) {
  std::unique_ptr<platform::File> file;
  RETURN_IF_ERROR(platform::RealFileSystem().Open(path, platform::OpenMode::kRead, file));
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

// Hidden files (editors' leftovers, a build's temporary files) and the files
// of a collection built into the same directory are no article sources.
bool Skipped(const fs::path& path) {
  const std::string name = path.filename().string();
  return (!name.empty() && name[0] == '.') || name == store::kDatabaseFile ||
         name == store::kTextFileName || name == std::string(store::kDatabaseFile) + "-lock";
}

// The prefix that makes a path of a name in `dir`: `dir` with a separator.
std::string DirPrefix(const fs::path& dir) { return (dir / "").string(); }

void CollectDirectory(const fs::path& dir, SourceFiles& files, std::vector<SourceProblem>& errors) {
  // Names are gathered in one string, not as a path each: a directory may
  // hold a million sources.
  enum class Kind : uint8_t { kFile, kDirectory };
  struct Listed {
    uint64_t begin = 0;
    uint32_t length = 0;
    Kind kind = Kind::kFile;
  };
  std::string names;
  std::vector<Listed> listed;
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
    listed.push_back({names.size(), static_cast<uint32_t>(name.size()), kind});
    names += name;
  }
  if (error) {
    errors.push_back({dir.string(), 0, "cannot list the directory: " + error.message()});
    return;
  }
  const auto name_of = [&](const Listed& entry) {
    return std::string_view(names).substr(entry.begin, entry.length);
  };
  std::sort(listed.begin(), listed.end(),
            [&](const Listed& a, const Listed& b) { return name_of(a) < name_of(b); });
  const std::string prefix = DirPrefix(dir);
  for (const Listed& entry : listed) {
    if (entry.kind == Kind::kDirectory) {
      CollectDirectory(dir / std::string(name_of(entry)), files, errors);
    } else {
      files.Add(prefix, name_of(entry));
    }
  }
}

int64_t NumberValue(const std::string& digits) { return std::stoll(digits); }

// A failure for a message: a path in it may hold any bytes, so it is escaped.
std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

// True when nothing in the file at `path` needs converting: no byte above
// 127 and no CR LF pair. Read in pieces, so a large file costs no memory.
base::Status IsPlainFile(const std::string& path, int64_t size, bool& plain) {
  constexpr int64_t kPiece = 1 << 20;
  std::string piece;
  char last = 0;
  plain = true;
  for (int64_t offset = 0; offset < size && plain; offset += kPiece) {
    RETURN_IF_ERROR(ReadFile(path, offset, std::min(kPiece, size - offset), piece));
    // Word by word: a large file is mostly zeros or ASCII, and this runs
    // over every byte of it.
    const std::size_t words = piece.size() / 8;
    uint64_t high = 0;
    for (std::size_t w = 0; w < words; ++w) {
      uint64_t word;
      std::memcpy(&word, piece.data() + w * 8, 8);
      high |= word;
    }
    for (std::size_t i = words * 8; i < piece.size(); ++i)
      high |= static_cast<unsigned char>(piece[i]);
    if ((high & 0x8080808080808080ULL) != 0) {
      plain = false;
      break;
    }
    for (const char* cr = static_cast<const char*>(std::memchr(piece.data(), '\r', piece.size()));
         cr != nullptr;
         cr = static_cast<const char*>(std::memchr(
             cr + 1, '\r', piece.size() - static_cast<std::size_t>(cr + 1 - piece.data())))) {
      if (cr + 1 < piece.data() + piece.size() && cr[1] == '\n') plain = false;
    }
    if (last == '\r' && !piece.empty() && piece[0] == '\n') plain = false;
    if (!piece.empty()) last = piece.back();
  }
  return base::Status::Ok();
}

// One source as read and checked: its fields, and its body unless it is
// read only when written (body_offset at or above 0: the body is
// body_length bytes of the file from there, as they stand).
struct Planned {
  Article article;
  int64_t body_offset = -1;
  int64_t body_length = 0;
};

// Reads and parses the source at `path` into `source`; a refused or skipped
// source leaves its number empty, with its problems appended. Fails only
// when the file cannot be read.
base::Status PlanOne(const std::string& path, Planned& source, const SourceOptions& options,
                     std::string& bytes, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings) {
  int64_t size = 0;
  RETURN_IF_ERROR(ReadFile(path, 0, kHead, bytes, &size));
  const SourceFormat format = options.format.value_or(FormatFromName(path));
  if (size > kWholeFileLimit && format == SourceFormat::kHeader) {
    bool plain = options.raw;
    if (!plain) RETURN_IF_ERROR(IsPlainFile(path, size, plain));
    if (plain) {
      Article article;
      int64_t offset = 0;
      if (ParseHeaderOnly(path, bytes, options, article, offset, errors, warnings) ==
          SourceOutcome::kArticle) {
        source.article = std::move(article);
        source.body_offset = offset;
        source.body_length = size - offset;
      }
      return base::Status::Ok();
    }
  }
  if (size > static_cast<int64_t>(bytes.size())) {
    RETURN_IF_ERROR(ReadFile(path, 0, kWholeFile, bytes, &size));
  }
  Article article;
  if (ParseArticle(path, bytes, options, article, errors, warnings) == SourceOutcome::kArticle) {
    source.body_length = static_cast<int64_t>(article.body.size());
    source.article = std::move(article);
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
// when that is a directory that takes one, else in $TMPDIR or /tmp.
// `where` names the directory tried last when none can be made.
base::Status OpenTemporary(const std::string& preferred, std::unique_ptr<platform::File>& file,
                           std::string& where) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::vector<std::string> dirs;
  std::error_code error;
  if (!preferred.empty() && fs::is_directory(preferred, error)) dirs.push_back(preferred);
  dirs.push_back(tmpdir != nullptr && *tmpdir != 0 ? tmpdir : "/tmp");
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
  store::ArticleRecord record;
  int32_t number_line;
  int32_t body_line;
  int64_t body_offset;  // as Planned's
  uint64_t fields_hash;
  uint8_t body_follows;  // the body is kept: its bytes follow the slot
};

std::string SourceFiles::Path(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return dirs_[dir_of_[i]] + names_.substr(begin, name_end_[i] - begin);
}

void SourceFiles::Add(const std::string& path) { Add("", path); }

void SourceFiles::Add(const std::string& dir, std::string_view name) {
  if (dirs_.empty() || dirs_.back() != dir) dirs_.push_back(dir);
  dir_of_.push_back(static_cast<uint32_t>(dirs_.size() - 1));
  names_ += name;
  name_end_.push_back(names_.size());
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
      CollectDirectory(source, files, errors);
    } else if (fs::is_regular_file(status)) {
      files.Add(source);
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

base::Status BuildPlan::ReadSlot(uint64_t at, Slot& into) const {
  return platform::ReadExactly(*slots_, static_cast<int64_t>(at),
                               std::span<char>(reinterpret_cast<char*>(&into), sizeof(Slot)),
                               "a temporary file");
}

base::Status BuildPlan::Read(std::size_t i, const SourceOptions& options,
                             store::ArticleRecord& record, std::string& body) const {
  const Entry& entry = articles_[i];
  Slot slot;
  RETURN_IF_ERROR(ReadSlot(entry.slot, slot));
  record = slot.record;
  if (slot.body_follows != 0) {
    body.resize(static_cast<std::size_t>(entry.body_length));
    return platform::ReadExactly(*slots_, static_cast<int64_t>(entry.slot + sizeof(Slot)), body,
                                 "a temporary file");
  }
  const std::string path = files_.Path(entry.file);
  if (slot.body_offset >= 0) return ReadFile(path, slot.body_offset, entry.body_length, body);
  std::string bytes;
  RETURN_IF_ERROR(ReadFile(path, 0, kWholeFile, bytes));
  Article article;
  std::vector<SourceProblem> ignored_errors;
  std::vector<SourceProblem> ignored_warnings;
  const SourceOutcome outcome =
      ParseArticle(path, bytes, options, article, ignored_errors, ignored_warnings);
  body = std::move(article.body);
  if (outcome != SourceOutcome::kArticle || FieldsHash(article) != slot.fields_hash ||
      article.number_line != slot.number_line || article.body_line != slot.body_line ||
      static_cast<int64_t>(body.size()) != entry.body_length) {
    return base::Status(base::kDeviceIoError,
                        path + ": the file changed while the collection was written");
  }
  return base::Status::Ok();
}

BuildPlan PlanBuild(SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir, int64_t kept_bytes) {
  using Entry = BuildPlan::Entry;
  using Slot = BuildPlan::Slot;
  BuildPlan plan;
  plan.files_ = std::move(files);
  const std::size_t count = plan.files_.size();
  std::string where;
  if (const base::Status made = OpenTemporary(temp_dir, plan.slots_, where); !made.ok()) {
    errors.push_back({where, 0, "cannot make a temporary file: " + Describe(made)});
    return plan;
  }
  // Kept bodies let a build read and convert each source once; past the
  // budget a source is read again when written.
  plan.articles_.reserve(count);
  constexpr std::size_t kBuffer = 1 << 20;
  std::string buffer;
  uint64_t flushed = 0;
  int64_t kept = 0;
  const auto flush = [&](std::string_view bytes) {
    const base::Status written = plan.slots_->WriteAt(static_cast<int64_t>(flushed), bytes);
    if (written.ok()) flushed += bytes.size();
    if (!written.ok()) {
      errors.push_back({where, 0, "cannot write a temporary file: " + Describe(written)});
    }
    return written.ok();
  };
  std::string bytes;
  Progress progress("checking");
  for (std::size_t i = 0; i < count; ++i) {
    progress.Update(static_cast<int64_t>(i), static_cast<int64_t>(count));
    const std::string path = plan.files_.Path(i);
    Planned source;
    const base::Status planned = PlanOne(path, source, options, bytes, errors, warnings);
    if (!planned.ok()) {
      errors.push_back({path, 0, "cannot read: " + Describe(planned)});
      continue;
    }
    const Article& a = source.article;
    if (a.number.empty()) continue;
    Entry entry;
    entry.body_length = source.body_length;
    entry.number = static_cast<int32_t>(NumberValue(a.number));
    entry.file = static_cast<uint32_t>(i);
    entry.slot = flushed + buffer.size();
    const bool keep = source.body_offset < 0 && kept + source.body_length <= kept_bytes;
    if (keep) kept += source.body_length;
    const Slot slot{store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0),
                    a.number_line,
                    a.body_line,
                    source.body_offset,
                    FieldsHash(a),
                    static_cast<uint8_t>(keep ? 1 : 0)};
    buffer.append(reinterpret_cast<const char*>(&slot), sizeof(slot));
    if (keep && a.body.size() >= kBuffer) {
      // A large body goes straight to the file, not through a copy.
      if (!flush(buffer) || !flush(a.body)) return plan;
      buffer.clear();
    } else if (keep) {
      buffer += a.body;
    }
    plan.articles_.push_back(entry);
    if (buffer.size() >= kBuffer) {
      if (!flush(buffer)) return plan;
      buffer.clear();
    }
  }
  if (!buffer.empty() && !flush(buffer)) return plan;
  buffer = std::string();

  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader. The first planned of equal numbers
  // stays first.
  std::vector<Entry>& articles = plan.articles_;
  std::sort(articles.begin(), articles.end(), [](const Entry& a, const Entry& b) {
    return a.number != b.number ? a.number < b.number : a.file < b.file;
  });
  const auto read_slot = [&](const Entry& entry, Slot& slot) {
    const base::Status read = plan.ReadSlot(entry.slot, slot);
    if (!read.ok()) errors.push_back({where, 0, "cannot read a temporary file: " + Describe(read)});
    return read.ok();
  };
  std::size_t unique = 0;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    if (unique > 0 && articles[unique - 1].number == articles[i].number) {
      Slot first;
      Slot again;
      if (!read_slot(articles[unique - 1], first) || !read_slot(articles[i], again)) return plan;
      errors.push_back({plan.files_.Path(articles[i].file), again.number_line,
                        "Number " + Digits(again.record) + " is already used by " +
                            Printable(plan.files_.Path(articles[unique - 1].file)) + ":" +
                            std::to_string(first.number_line)});
      continue;
    }
    articles[unique++] = articles[i];
  }
  articles.resize(unique);

  int64_t text_length = 0;
  for (const Entry& article : articles) {
    // START (text_length + 1) must be a signed 32-bit position too, even for
    // an empty body after a full text file.
    const bool start_fits = text_length < store::kMaxTextLength;
    text_length += article.body_length;
    if (!start_fits || text_length > store::kMaxTextLength) {
      Slot slot;
      if (!read_slot(article, slot)) return plan;
      errors.push_back({plan.files_.Path(article.file), slot.body_line,
                        "with this body the text file would hold " + std::to_string(text_length) +
                            " bytes or more, past the " + std::to_string(store::kMaxTextLength) +
                            " a collection can hold"});
      break;
    }
  }
  plan.text_length_ = text_length;
  return plan;
}

base::Status WriteCollection(const std::string& dir, const BuildPlan& plan,
                             const SourceOptions& options) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return base::FromErrno(error.value(), dir);

  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  Progress progress("building");
  store::ArticleRecord record;
  std::string body;
  int64_t written = 0;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    RETURN_IF_ERROR(plan.Read(i, options, record, body));
    RETURN_IF_ERROR(builder.Add(record, body));
    written += plan.body_length(i);
    progress.Update(written, plan.text_length());
  }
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
  return true;
}

int PlanSources(const Invocation& invocation, const Streams& streams, std::string_view command,
                std::string_view untouched, SourcePlan& plan) {
  plan.dir = invocation.Value("out", ".");
  if (plan.dir.empty()) return UsageError(streams, command, "the directory name is empty");
  if (!SourceOptionsFrom(invocation, streams, command, plan.options)) return kExitUsage;
  const std::string prefix = "torvdb " + std::string(command) + ": ";
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
  SourceFiles files = CollectSourceFiles(invocation.operands, errors);
  plan.articles = PlanBuild(std::move(files), plan.options, errors, warnings, plan.dir);
  plan.warnings = warnings.size();
  for (const SourceProblem& warning : warnings) {
    streams.err << prefix << "warning: " << warning.ToString() << "\n";
  }
  if (errors.empty() && plan.articles.empty()) {
    errors.push_back({invocation.operands.front(), 0, "no article source files found"});
  }
  if (errors.empty()) return kExitOk;
  for (std::size_t i = 0; i < errors.size() && i < kMaxErrorsShown; ++i) {
    streams.err << prefix << errors[i].ToString() << "\n";
  }
  if (errors.size() > kMaxErrorsShown) {
    streams.err << prefix << "... and " << errors.size() - kMaxErrorsShown << " more problems\n";
  }
  streams.err << prefix << "refused (" << errors.size()
              << (errors.size() == 1 ? " problem" : " problems") << "); " << untouched << "\n";
  return kExitFailure;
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
  const base::Status written = WriteCollection(dir, articles, plan.options);
  if (!written.ok()) {
    return Failure(
        streams, "build",
        Describe(written) + "; the collection in " + Printable(dir) + " was left as it was");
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
              << (plan.warnings == 1 ? " warning" : " warnings") << "\n";
  return kExitOk;
}

}  // namespace torvdb
