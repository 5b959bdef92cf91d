#include "build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "interrupt.h"
#include "progress.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxErrorsShown = 50;

constexpr int64_t kHeadLimit = 64 * 1024;

// Reads `length` bytes at `offset` of `path` into `bytes`; with `size`, the
// file's size too. A length of -1 reads up to kHeadLimit bytes (the head).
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
  if (length < 0) length = std::min<int64_t>(info.st_size - offset, kHeadLimit);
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

std::string Describe(const base::Status& status) {
  return status.detail().empty() ? std::string(base::ErrorText(status.code())) : status.Message();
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

std::vector<ArticleSource> PlanBuild(const std::vector<std::string>& files, bool truncate,
                                     std::vector<SourceProblem>& errors,
                                     std::vector<SourceProblem>& warnings) {
  std::vector<ArticleSource> articles;
  articles.reserve(files.size());
  std::string bytes;
  Progress progress("checking");
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Update(static_cast<int64_t>(i), static_cast<int64_t>(files.size()));
    int64_t size = 0;
    const base::Status read = ReadFile(files[i], 0, -1, bytes, &size);
    if (!read.ok()) {
      errors.push_back({files[i], 0, "cannot read: " + Describe(read)});
      continue;
    }
    const std::size_t head = HeadLength(bytes);
    if (head == std::string::npos && size > static_cast<int64_t>(bytes.size())) {
      errors.push_back({files[i], 0,
                        "no empty line after the headers in the first " +
                            std::to_string(kHeadLimit) + " bytes"});
      continue;
    }
    if (head != std::string::npos) bytes.resize(head);
    ArticleSource source;
    if (ParseSource(files[i], bytes, size, truncate, source, errors, warnings)) {
      articles.push_back(std::move(source));
    }
  }

  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader.
  std::stable_sort(articles.begin(), articles.end(), [](const auto& a, const auto& b) {
    return NumberValue(a.number) < NumberValue(b.number);
  });
  std::vector<ArticleSource> unique;
  unique.reserve(articles.size());
  for (ArticleSource& article : articles) {
    if (!unique.empty() && NumberValue(unique.back().number) == NumberValue(article.number)) {
      const ArticleSource& first = unique.back();
      errors.push_back({article.path, article.number_line,
                        "Number " + article.number + " is already used by " + first.path + ":" +
                            std::to_string(first.number_line)});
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
      errors.push_back({article.path, article.body_line,
                        "with this body the text file would hold " + std::to_string(text_length) +
                            " bytes or more, past the " + std::to_string(store::kMaxTextLength) +
                            " a collection can hold"});
      break;
    }
  }
  return unique;
}

base::Status ReadArticleBody(const ArticleSource& article, std::string& body) {
  return ReadFile(article.path, article.body_offset, article.body_length, body);
}

base::Status WriteCollection(const std::string& dir, const std::vector<ArticleSource>& articles) {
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
    RETURN_IF_ERROR(ReadArticleBody(article, body));
    RETURN_IF_ERROR(builder.Add(store::MakeRecord(article.number, article.title, article.product,
                                                  article.version, article.os, 0, 0),
                                body));
    written += article.body_length;
    progress.Update(written, total);
  }
  return builder.Commit();
}

int RunBuild(const Invocation& invocation, const Streams& streams) {
  const std::string dir = invocation.Value("out", ".");
  if (dir.empty()) return UsageError(streams, "build", "the directory name is empty");
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
  const std::vector<std::string> files = CollectSourceFiles(invocation.operands, errors);
  const std::vector<ArticleSource> articles =
      PlanBuild(files, invocation.Has("truncate"), errors, warnings);
  for (const SourceProblem& warning : warnings) {
    streams.err << "torvdb build: warning: " << warning.ToString() << "\n";
  }
  if (errors.empty() && articles.empty()) {
    errors.push_back({invocation.operands.front(), 0, "no article source files found"});
  }
  if (!errors.empty()) {
    for (std::size_t i = 0; i < errors.size() && i < kMaxErrorsShown; ++i) {
      streams.err << "torvdb build: " << errors[i].ToString() << "\n";
    }
    if (errors.size() > kMaxErrorsShown) {
      streams.err << "torvdb build: ... and " << errors.size() - kMaxErrorsShown
                  << " more problems\n";
    }
    streams.err << "torvdb build: refused (" << errors.size()
                << (errors.size() == 1 ? " problem" : " problems") << "); nothing was written\n";
    return kExitFailure;
  }
  const base::Status written = WriteCollection(dir, articles);
  if (!written.ok()) {
    return Failure(streams, "build",
                   Describe(written) + "; the collection in " + dir + " was left as it was");
  }
  int64_t text_length = 0;
  for (const ArticleSource& article : articles) text_length += article.body_length;
  streams.out << "built " << dir << ": " << articles.size()
              << (articles.size() == 1 ? " article, " : " articles, ") << text_length
              << " bytes of text\n";
  return kExitOk;
}

}  // namespace torvdb
