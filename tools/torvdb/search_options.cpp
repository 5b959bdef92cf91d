#include "search_options.h"

#include <optional>
#include <utility>

#include "intake/encoding.h"
#include "output.h"
#include "scan/keyword.h"

namespace torvdb {

bool ReadKeywords(const Invocation& invocation, Keywords& keywords, std::string& error) {
  keywords.by_title = invocation.values.contains("title");
  keywords.any = invocation.Has("any");
  keywords.whole_words = invocation.Has("word");
  keywords.rank = invocation.Has("rank");
  const std::string codeset = LocaleCodeset();
  // Every keyword and pattern is taken as a keyword is: converted, trimmed
  // and (for the patterns, harmlessly, as they fold alike) upper-cased.
  const auto read = [&](std::string_view option, const std::string& typed, std::string& keyword) {
    std::string cp437;
    base::Status status = intake::ConvertKeywordToCp437(typed, codeset, cp437);
    if (status.ok()) status = scan::ToolKeyword(cp437, keyword);
    if (!status.ok()) {
      const bool keyword_option = option == "title" || option == "content";
      error =
          keyword_option ? status.detail() : "--" + std::string(option) + ": " + status.detail();
    }
    return status.ok();
  };
  for (const std::string& typed : invocation.All(keywords.by_title ? "title" : "content")) {
    if (!read(keywords.by_title ? "title" : "content", typed, keywords.all.emplace_back())) {
      return false;
    }
  }
  for (const std::string& typed : invocation.All("not")) {
    if (!read("not", typed, keywords.none.emplace_back())) return false;
  }
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"product", &keywords.filter.product},
      {"product-version", &keywords.filter.version},
      {"os", &keywords.filter.os}};
  for (const auto& [name, pattern] : fields) {
    if (!invocation.values.contains(name)) continue;
    if (!read(name, invocation.Value(name), pattern->emplace())) return false;
  }
  return true;
}

bool LinesOption(const Invocation& invocation, std::size_t& lines, std::string& error) {
  lines = 0;
  if (invocation.Has("lines")) lines = kFewLines;
  if (!invocation.values.contains("lines")) return true;
  if (invocation.Value("lines") != "all") {
    error = "--lines takes no value but \"all\", not \"" + invocation.Value("lines") + "\"";
    return false;
  }
  lines = kAllLines;
  return true;
}

bool ParseLimit(std::string_view text, int64_t& limit) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  limit = std::stoll(std::string(text));
  return true;
}

}  // namespace torvdb
