#include "scan/field_filter.h"

namespace scan {
namespace {

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string_view Unfilled(std::string_view field) {
  const auto last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace

// The usual wildcard walk: on a mismatch after a "*", that star takes one
// more character and the rest is tried again from there; the last star is
// the only one ever moved, so the work stays within pattern x field.
bool FieldMatches(std::string_view pattern, std::string_view field) {
  std::size_t p = 0;
  std::size_t f = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_field = 0;
  while (f < field.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_field = f;
    } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(field[f]))) {
      ++p;
      ++f;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      f = ++star_field;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool RecordFilter::Accepts(const store::ArticleRecord& record) const {
  const auto test = [](const std::optional<std::string>& pattern, std::string_view field) {
    return !pattern || FieldMatches(*pattern, Unfilled(field));
  };
  return test(product, store::Text(record.PRODUCT)) && test(version, store::Text(record.VER)) &&
         test(os, store::Text(record.OS));
}

}  // namespace scan
