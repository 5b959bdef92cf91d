#include "base/article_number.h"

namespace base {

bool IsArticleNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > kMaxNumberDigits) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int32_t NumberValue(std::string_view text) {
  int32_t value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace base
