#include "export.h"

#include <filesystem>
#include <memory>

#include "base/article_number.h"
#include "base/status.h"
#include "intake/encoding.h"
#include "platform/file_system.h"
#include "scan/article_file.h"
#include "store/collection.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;

// Whether `out` is missing, an empty directory or an empty file (which the
// directory cannot then be made over, and says so).
bool IsNewOrEmpty(platform::FileSystem& files, const std::string& out) {
  platform::FileInfo info;
  if (!files.Look(out, platform::Follow::kLinks, info).ok()) return true;
  if (!info.exists) return true;
  if (!info.directory) return info.size == 0;
  std::vector<std::string> names;
  return files.List(out, names).ok() && names.empty();
}

// Removes blanks at the end only, so "P   " gives "P" and a field of nothing but blanks gives an
// empty string. Leading blanks are part of the value and stay.
std::string WithoutFill(std::string_view field) {
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return std::string(field);
}

// True when `text`, read as the builder reads the file `name`, gives
// `article` back exactly.
bool ReadsBack(const std::string& name, const std::string& text, const intake::Article& article) {
  intake::Article parsed;
  std::vector<intake::SourceProblem> errors;
  std::vector<intake::SourceProblem> warnings;
  if (intake::ParseArticle(name, text, intake::SourceOptions{}, parsed, errors, warnings) !=
      intake::SourceOutcome::kArticle) {
    return false;
  }
  return warnings.empty() && parsed.number == article.number && parsed.title == article.title &&
         parsed.product == article.product && parsed.version == article.version &&
         parsed.os == article.os && parsed.body == article.body;
}

// Writes `bytes` to a new file `path`, with the usual permissions; never
// replaces one, and leaves nothing under the name when a write fails.
base::Status WriteNewFile(platform::FileSystem& files, const std::string& path,
                          std::string_view bytes) {
  std::unique_ptr<platform::NewFile> file;
  RETURN_IF_ERROR(files.CreateNewShared(path, file));
  RETURN_IF_ERROR(file->Append(bytes));
  return file->Finish();
}

}  // namespace

intake::Article ArticleFromRecord(const store::ArticleRecord& record, std::string body) {
  intake::Article article;
  const std::string num(store::Text(record.NUM));
  const std::size_t first = num.find_first_not_of(' ');
  article.number = first == std::string::npos ? "" : num.substr(first);
  article.title = WithoutFill(store::Text(record.TITLE));
  article.product = WithoutFill(store::Text(record.PRODUCT));
  article.version = WithoutFill(store::Text(record.VER));
  article.os = WithoutFill(store::Text(record.OS));
  article.body = std::move(body);
  return article;
}

std::optional<std::string> ExportSource(const intake::Article& article, bool& exact) {
  const std::string name = article.number + ".txt";
  exact = false;
  std::string text = intake::FormatSource(
      article.number, intake::ConvertCp437ToUtf8(article.title),
      intake::ConvertCp437ToUtf8(article.product), intake::ConvertCp437ToUtf8(article.version),
      intake::ConvertCp437ToUtf8(article.os), intake::ConvertCp437ToUtf8(article.body));
  if (ReadsBack(name, text, article)) return text;
  exact = true;
  std::optional<std::string> exact_text = intake::FormatExactSource(article);
  if (exact_text.has_value() && ReadsBack(name, *exact_text, article)) return exact_text;
  return std::nullopt;
}

int RunExport(const Invocation& invocation, const Streams& streams) {
  if (!invocation.values.contains("out")) {
    return UsageError(streams, "export", "--out DIR names the directory to write");
  }
  const std::string out = invocation.Value("out");
  const std::string& dir = invocation.collection;
  if (out.empty()) {
    return UsageError(streams, "export", "the directory name is empty");
  }
  // Files already there would be built along with the export: only a new or
  // empty directory is written into.
  platform::FileSystem& files = *invocation.files;
  if (!IsNewOrEmpty(files, out)) {
    return Failure(streams, "export",
                   intake::Printable(out) + " is not empty; export into a new or empty directory");
  }
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection, files); !opened.ok()) {
    return Failure(
        streams, "export",
        "cannot open the collection in " + intake::Printable(dir) + ": " + opened.Message());
  }
  if (const base::Status made = files.MakeDirectories(out); !made.ok()) {
    return Failure(streams, "export", intake::Printable(out) + ": " + base::SystemText(made, out));
  }
  int64_t utf8_files = 0;
  int64_t exact_files = 0;
  int64_t refused = 0;
  const base::Status walked =
      store::WalkIndex(*collection.table, store::kNumIdx, [&](const store::ArticleRecord& record) {
        std::string body;
        RETURN_IF_ERROR(scan::ReadBody(*collection.text, record, body));
        const intake::Article article = ArticleFromRecord(record, std::move(body));
        bool exact = false;
        const std::optional<std::string> text =
            base::IsArticleNumber(article.number) ? ExportSource(article, exact) : std::nullopt;
        if (!text.has_value()) {
          streams.err << "torvdb export: Q" << intake::Printable(article.number)
                      << ": no source file gives this article back byte for byte; left out\n";
          ++refused;
          return base::Status::Ok();
        }
        RETURN_IF_ERROR(
            WriteNewFile(files, (fs::path(out) / (article.number + ".txt")).string(), *text));
        ++(exact ? exact_files : utf8_files);
        return base::Status::Ok();
      });
  collection.table->Close();
  if (!walked.ok()) {
    return Failure(
        streams, "export",
        walked.Message() + "; the files written so far stay in " + intake::Printable(out));
  }
  streams.out << "exported " << utf8_files + exact_files << " articles to "
              << intake::Printable(out) << " (" << utf8_files << " in UTF-8, " << exact_files
              << " in code page 437 as stored)\n";
  if (refused > 0) {
    streams.err << "torvdb export: " << refused << " articles left out\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace torvdb
