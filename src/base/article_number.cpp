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

bool ParseArticleNumber(std::string_view text, int32_t& value) {
  if (text.starts_with('Q') || text.starts_with('q')) text.remove_prefix(1);
  if (!IsArticleNumber(text)) return false;
  value = NumberValue(text);
  return true;
}

std::vector<std::string> NumberForms(int32_t value) {
  std::vector<std::string> forms;
  for (std::string form = std::to_string(value); form.size() <= kMaxNumberDigits;
       form.insert(0, 1, '0')) {
    forms.push_back(form);
  }
  return forms;
}

}  // namespace base
