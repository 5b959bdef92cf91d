// Fuzzes the article source parser: the first byte chooses the file's name
// (and so its format) and the options, the rest is the file. The parser
// must never crash, an article it accepts must fit the record's fields, and
// a refusal or a skip must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/article_number.h"
#include "intake/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"4711.txt", "KB004711.md", "page.html", "article"};
  const uint8_t choice = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  intake::SourceOptions options;
  options.raw = (choice & 0x04) != 0;
  options.strict = (choice & 0x08) != 0;
  options.truncate = (choice & 0x10) != 0;
  options.number_from_name = (choice & 0x20) != 0;
  intake::Article article;
  std::vector<intake::SourceProblem> errors;
  std::vector<intake::SourceProblem> warnings;
  switch (intake::ParseArticle(kNames[choice & 0x03], bytes, options, article, errors, warnings)) {
    case intake::SourceOutcome::kArticle:
      if (!base::IsArticleNumber(article.number) || article.title.size() > intake::kTitleWidth ||
          article.product.size() > intake::kProductWidth ||
          article.version.size() > intake::kVersionWidth || article.os.size() > intake::kOsWidth) {
        std::abort();
      }
      break;
    case intake::SourceOutcome::kRefused:
      if (errors.empty()) std::abort();
      break;
    case intake::SourceOutcome::kSkipped:
      if (warnings.empty()) std::abort();
      break;
  }
  return 0;
}
