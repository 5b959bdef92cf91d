#include "base/text.h"

namespace base {

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperCase(c);
  return out;
}

}  // namespace base
