#include "scan/keyword.h"

#include <utility>

#include "base/text.h"

namespace scan {

base::Status Keyword(std::string_view typed, std::string& keyword) {
  const std::string upper = base::UpperCase(typed);
  // Runs before the trimming, so a tab at either end is refused too, and the reported position
  // counts from 1 in the text as typed.
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(upper[i]);
    if (c < ' ' || c > 'Z') {
      return base::Status(base::kIllegalFunctionCall, "keyword character " + std::to_string(i + 1) +
                                                          " (code " + std::to_string(c) +
                                                          ") is not one of blank to Z");
    }
  }
  // Trimmed before measuring: blanks around 20 characters do not count.
  std::string trimmed = base::Trim(upper);
  if (trimmed.empty()) return base::Status(base::kIllegalFunctionCall, "keyword is empty");
  if (trimmed.size() > kMaxKeywordLength) {
    return base::Status(
        base::kIllegalFunctionCall,
        "keyword has " + std::to_string(trimmed.size()) + " characters, at most 20 are allowed");
  }
  keyword = std::move(trimmed);
  return base::Status::Ok();
}

base::Status ToolKeyword(std::string_view cp437, std::string& keyword) {
  constexpr std::string_view kEnds = " \t\r\n";
  const std::size_t first = cp437.find_first_not_of(kEnds);
  if (first == std::string_view::npos) {
    return base::Status(base::kIllegalFunctionCall, "keyword is empty");
  }
  const std::size_t last = cp437.find_last_not_of(kEnds);
  // For " \t__init__\r\n" first is 2 and last 9, which leaves 8 characters.
  keyword = base::UpperCase(cp437.substr(first, last - first + 1));
  return base::Status::Ok();
}

}  // namespace scan
