/*
 * Builds article records in their fixed-width stored form and prints them as one line of text.
 */
#include "store/record.h"

#include <algorithm>

namespace store {

std::string NumKey(std::string_view digits) {
  // The six blanks keep the subtraction from going below zero: "42" makes 8 characters and is cut
  // from index 2, "1234567" loses its leading 1, and empty digits give six blanks.
  std::string key = std::string(6, ' ') + std::string(digits);
  return key.substr(key.size() - 6);
}

ArticleRecord MakeRecord(std::string_view num_digits, std::string_view title,
                         std::string_view product, std::string_view ver, std::string_view os,
                         int32_t start, int32_t length) {
  ArticleRecord r{};
  const std::string key = NumKey(num_digits);
  // NUM has no room to spare: this copy relies on NumKey returning exactly 6 characters.
  std::copy(key.begin(), key.end(), r.NUM.begin());
  SetText(r.TITLE, title);
  SetText(r.PRODUCT, product);
  SetText(r.VER, ver);
  SetText(r.OS, os);
  r.START = start;
  r.LENGTH = length;
  return r;
}

std::ostream& operator<<(std::ostream& os, const ArticleRecord& r) {
  const int32_t start = r.START;
  const int32_t length = r.LENGTH;
  return os << "{NUM=\"" << Text(r.NUM) << "\" TITLE=\"" << Text(r.TITLE) << "\" PRODUCT=\""
            << Text(r.PRODUCT) << "\" VER=\"" << Text(r.VER) << "\" OS=\"" << Text(r.OS)
            << "\" START=" << start << " LENGTH=" << length << "}";
}

}  // namespace store
