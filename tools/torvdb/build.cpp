#include "build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::FromErrno(errno, path);
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const int err = errno;
    close(fd);
    return base::FromErrno(err, path);
  }
  if (size != nullptr) *size = info.st_size;
  if (length == kHead) length = std::min<int64_t>(info.st_size - offset, kHeadLimit);
  if (length == kWholeFile) length = info.st_size - offset;
  if (offset + length > info.st_size) {
    close(fd);
    return base::Status(base::kDeviceIoError, path + ": the file changed while it was read");
  }
  bytes.resize(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done,
                            static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      close(fd);
      return base::FromErrno(err, path);
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return base::Status::Ok();
}

// Hidden files (editors' leftovers, a build's temporary files) and the files
// of a collection built into the same directory are no article sources.
bool Skipped(const fs::path& path) {
  const std::string name = path.filename().string();
  return (!name.empty() && name[0] == '.') || name == store::kDatabaseFile ||
         name == store::kTextFileName || name == std::string(store::kDatabaseFile) + "-lock";
}

void CollectDirectory(const fs::path& dir, std::vector<std::string>& files,
                      std::vector<SourceProblem>& errors) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (!Skipped(it->path())) entries.push_back(*it);
  }
  if (error) {
    errors.push_back({dir.string(), 0, "cannot list the directory: " + error.message()});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const fs::directory_entry& entry : entries) {
    std::error_code kind_error;
    if (entry.is_directory(kind_error)) {
      // A link to a directory could lead back up the tree: follow only real
      // directories.
      if (!entry.is_symlink(kind_error)) CollectDirectory(entry.path(), files, errors);
    } else if (entry.is_regular_file(kind_error)) {
      files.push_back(entry.path().string());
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

// Reads and parses one source into `source`; a refused or skipped source
// leaves its number empty, with its problems appended. Fails only when the
// file cannot be read.
base::Status PlanOne(ArticleSource& source, const SourceOptions& options, std::string& bytes,
                     std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings) {
  int64_t size = 0;
  RETURN_IF_ERROR(ReadFile(source.path, 0, kHead, bytes, &size));
  const SourceFormat format = options.format.value_or(FormatFromName(source.path));
  if (size > kWholeFileLimit && format == SourceFormat::kHeader) {
    bool plain = options.raw;
    if (!plain) RETURN_IF_ERROR(IsPlainFile(source.path, size, plain));
    if (plain) {
      Article article;
      int64_t offset = 0;
      if (ParseHeaderOnly(source.path, bytes, options, article, offset, errors, warnings) ==
          SourceOutcome::kArticle) {
        source.article = std::move(article);
        source.body_offset = offset;
        source.body_length = size - offset;
      }
      return base::Status::Ok();
    }
  }
  if (size > static_cast<int64_t>(bytes.size())) {
    RETURN_IF_ERROR(ReadFile(source.path, 0, kWholeFile, bytes, &size));
  }
  Article article;
  if (ParseArticle(source.path, bytes, options, article, errors, warnings) ==
      SourceOutcome::kArticle) {
    source.body_length = static_cast<int64_t>(article.body.size());
    source.article = std::move(article);
  }
  return base::Status::Ok();
}

// The body of a planned article, read (and parsed) again from its file.
base::Status LoadBody(const ArticleSource& source, const SourceOptions& options,
                      std::string& body) {
  if (source.body_kept) {
    body = source.article.body;
    return base::Status::Ok();
  }
  if (source.body_offset >= 0) {
    return ReadFile(source.path, source.body_offset, source.body_length, body);
  }
  std::string bytes;
  RETURN_IF_ERROR(ReadFile(source.path, 0, kWholeFile, bytes));
  Article article;
  std::vector<SourceProblem> ignored_errors;
  std::vector<SourceProblem> ignored_warnings;
  const SourceOutcome outcome =
      ParseArticle(source.path, bytes, options, article, ignored_errors, ignored_warnings);
  body = std::move(article.body);
  article.body = std::string();
  if (outcome != SourceOutcome::kArticle || !(article == source.article) ||
      static_cast<int64_t>(body.size()) != source.body_length) {
    return base::Status(base::kDeviceIoError,
                        source.path + ": the file changed while the collection was written");
  }
  return base::Status::Ok();
}

}  // namespace

std::vector<std::string> CollectSourceFiles(const std::vector<std::string>& sources,
                                            std::vector<SourceProblem>& errors) {
  std::vector<std::string> files;
  for (const std::string& source : sources) {
    std::error_code error;
    const fs::file_status status = fs::status(source, error);
    if (error || !fs::exists(status)) {
      errors.push_back({source, 0, "no such file or directory"});
    } else if (fs::is_directory(status)) {
      CollectDirectory(source, files, errors);
    } else if (fs::is_regular_file(status)) {
      files.push_back(source);
    } else {
      errors.push_back({source, 0, "not a regular file or directory"});
    }
  }
  return files;
}

std::vector<ArticleSource> PlanBuild(const std::vector<std::string>& files,
                                     const SourceOptions& options,
                                     std::vector<SourceProblem>& errors,
                                     std::vector<SourceProblem>& warnings, int64_t kept_bytes) {
  // Kept bodies let most builds read and convert each source once.
  std::vector<ArticleSource> articles;
  articles.reserve(files.size());
  std::string bytes;
  int64_t kept = 0;
  Progress progress("checking");
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Update(static_cast<int64_t>(i), static_cast<int64_t>(files.size()));
    ArticleSource source;
    source.path = files[i];
    const base::Status planned = PlanOne(source, options, bytes, errors, warnings);
    if (!planned.ok()) {
      errors.push_back({files[i], 0, "cannot read: " + Describe(planned)});
      continue;
    }
    if (source.article.number.empty()) continue;
    if (source.body_offset < 0 && kept + source.body_length <= kept_bytes) {
      source.body_kept = true;
      kept += source.body_length;
    } else {
      source.article.body = std::string();
    }
    articles.push_back(std::move(source));
  }

  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader.
  std::stable_sort(articles.begin(), articles.end(), [](const auto& a, const auto& b) {
    return NumberValue(a.article.number) < NumberValue(b.article.number);
  });
  std::vector<ArticleSource> unique;
  unique.reserve(articles.size());
  for (ArticleSource& article : articles) {
    if (!unique.empty() &&
        NumberValue(unique.back().article.number) == NumberValue(article.article.number)) {
      const ArticleSource& first = unique.back();
      errors.push_back({article.path, article.article.number_line,
                        "Number " + article.article.number + " is already used by " +
                            Printable(first.path) + ":" +
                            std::to_string(first.article.number_line)});
      continue;
    }
    unique.push_back(std::move(article));
  }

  int64_t text_length = 0;
  for (const ArticleSource& article : unique) {
    // START (text_length + 1) must be a signed 32-bit position too, even for
    // an empty body after a full text file.
    const bool start_fits = text_length < store::kMaxTextLength;
    text_length += article.body_length;
    if (!start_fits || text_length > store::kMaxTextLength) {
      errors.push_back({article.path, article.article.body_line,
                        "with this body the text file would hold " + std::to_string(text_length) +
                            " bytes or more, past the " + std::to_string(store::kMaxTextLength) +
                            " a collection can hold"});
      break;
    }
  }
  return unique;
}

base::Status ReadArticleBody(const ArticleSource& source, const SourceOptions& options,
                             std::string& body) {
  return LoadBody(source, options, body);
}

base::Status WriteCollection(const std::string& dir, const std::vector<ArticleSource>& articles,
                             const SourceOptions& options) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return base::FromErrno(error.value(), dir);

  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  int64_t total = 0;
  for (const ArticleSource& article : articles) total += article.body_length;
  Progress progress("building");
  std::string body;
  int64_t written = 0;
  for (const ArticleSource& article : articles) {
    RETURN_IF_ERROR(LoadBody(article, options, body));
    const Article& a = article.article;
    RETURN_IF_ERROR(
        builder.Add(store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0), body));
    written += article.body_length;
    progress.Update(written, total);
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
  const std::vector<std::string> files = CollectSourceFiles(invocation.operands, errors);
  plan.articles = PlanBuild(files, plan.options, errors, warnings);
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
  const std::vector<ArticleSource>& articles = plan.articles;
  const int64_t replaced = ExistingArticleCount(dir);
  const base::Status written = WriteCollection(dir, articles, plan.options);
  if (!written.ok()) {
    return Failure(
        streams, "build",
        Describe(written) + "; the collection in " + Printable(dir) + " was left as it was");
  }
  int64_t text_length = 0;
  for (const ArticleSource& article : articles) text_length += article.body_length;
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
