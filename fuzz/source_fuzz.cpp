// Fuzzes the article source parser: the first byte chooses the file's name
// (and so its format) and the options, the rest is the file. The parser
// must never crash, an article it accepts must fit the record's fields, and
// a refusal or a skip must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"4711.txt", "KB004711.md", "page.html", "article"};
  const uint8_t choice = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  torvdb::SourceOptions options;
  options.raw = (choice & 0x04) != 0;
  options.strict = (choice & 0x08) != 0;
  options.truncate = (choice & 0x10) != 0;
  options.number_from_name = (choice & 0x20) != 0;
  torvdb::Article article;
  std::vector<torvdb::SourceProblem> errors;
  std::vector<torvdb::SourceProblem> warnings;
  switch (torvdb::ParseArticle(kNames[choice & 0x03], bytes, options, article, errors, warnings)) {
    case torvdb::SourceOutcome::kArticle:
      if (!torvdb::IsArticleNumber(article.number) || article.title.size() > torvdb::kTitleWidth ||
          article.product.size() > torvdb::kProductWidth ||
          article.version.size() > torvdb::kVersionWidth || article.os.size() > torvdb::kOsWidth) {
        std::abort();
      }
      break;
    case torvdb::SourceOutcome::kRefused:
      if (errors.empty()) std::abort();
      break;
    case torvdb::SourceOutcome::kSkipped:
      if (warnings.empty()) std::abort();
      break;
  }
  return 0;
}
