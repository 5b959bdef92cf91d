// Fuzzes the matcher against the plain definition of a match: the first
// byte gives how blanks compare (its low bit: exactly, or as a phrase) and
// the keyword's length, the keyword follows, the rest is the text. Every
// kernel this processor runs must find exactly the occurrences a plain
// comparison from each start finds, overlapping ones included, and a text
// cut into parts by key must hand each occurrence to exactly one part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan/matcher.h"

namespace {

using Occurrence = scan::Matcher::Occurrence;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The end of the match starting at `i`, or npos. As a phrase, a run of
// blanks in the keyword takes the whole run in the text, one byte of it at
// either end of the keyword.
size_t MatchAt(std::string_view keyword, std::string_view text, size_t i, bool phrase) {
  const size_t npos = std::string_view::npos;
  const size_t first = keyword.find_first_not_of(" \t\r\n");
  const size_t last = keyword.find_last_not_of(" \t\r\n");
  size_t t = i;
  for (size_t j = 0; j < keyword.size();) {
    if (!phrase || !scan::IsPhraseBlank(keyword[j])) {
      if (t == text.size() || Upper(text[t]) != keyword[j]) return npos;
      ++t, ++j;
      continue;
    }
    if (t == text.size() || !scan::IsPhraseBlank(text[t])) return npos;
    const bool edge = j < first || j > last;
    while (j < keyword.size() && scan::IsPhraseBlank(keyword[j])) ++j;
    if (edge) {
      ++t;
    } else {
      while (t < text.size() && scan::IsPhraseBlank(text[t])) ++t;
    }
  }
  return t;
}

std::vector<Occurrence> Expected(std::string_view keyword, std::string_view text, bool phrase) {
  std::vector<Occurrence> found;
  if (keyword.empty()) return found;
  if (phrase && keyword.find_first_not_of(" \t\r\n") == std::string_view::npos) return found;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = MatchAt(keyword, text, i, phrase);
    if (end != std::string_view::npos) found.push_back({i, end, 0});
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool phrase = (data[0] & 1) != 0;
  const size_t length = std::min<size_t>((data[0] >> 1) % 100, size - 1);
  const std::string_view keyword(reinterpret_cast<const char*>(data) + 1, length);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + length, size - 1 - length);
  const std::vector<Occurrence> expected = Expected(keyword, text, phrase);
  const scan::Blanks blanks = phrase ? scan::Blanks::kAnyRun : scan::Blanks::kExact;
  for (const scan::MatchKernel kernel :
       {scan::MatchKernel::kScalar, scan::MatchKernel::kSse2, scan::MatchKernel::kAvx2}) {
    if (!scan::Matcher::Supported(kernel)) continue;
    const scan::Matcher matcher(keyword, blanks, kernel);
    std::vector<Occurrence> found;
    for (Occurrence o = matcher.FindOccurrence(text); o.found();
         o = matcher.FindOccurrence(text, o.begin + 1)) {
      if (o.key < o.begin || o.key >= o.end) std::abort();
      found.push_back({o.begin, o.end, 0});
    }
    if (found != expected) std::abort();
    if (matcher.Contains(text) != !expected.empty()) std::abort();
    // The same occurrences from parts of 1 to 64 keys.
    const size_t cut = 1 + (size % 64);
    std::vector<Occurrence> parts;
    for (size_t from = 0; from < text.size(); from += cut) {
      for (Occurrence o = matcher.FindKeyed(text, from, from + cut); o.found();
           o = matcher.FindKeyed(text, o.key + 1, from + cut)) {
        parts.push_back({o.begin, o.end, 0});
      }
    }
    if (parts != expected) std::abort();
  }
  return 0;
}
