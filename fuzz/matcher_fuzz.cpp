// Fuzzes the matcher against the plain definition of a match: the first
// byte gives the keyword's length, the keyword follows, the rest is the
// text. Every kernel this processor runs must find exactly the occurrences
// a byte-by-byte comparison finds, overlapping ones included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scan/matcher.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<size_t> Expected(std::string_view keyword, std::string_view text) {
  std::vector<size_t> at;
  if (keyword.empty() || keyword.size() > search::Matcher::kMaxKeyword) return at;
  for (size_t i = 0; i + keyword.size() <= text.size(); ++i) {
    size_t j = 0;
    while (j < keyword.size() && Upper(text[i + j]) == keyword[j]) ++j;
    if (j == keyword.size()) at.push_back(i);
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t length = std::min<size_t>(data[0] % 72, size - 1);
  const std::string_view keyword(reinterpret_cast<const char*>(data) + 1, length);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + length, size - 1 - length);
  const std::vector<size_t> expected = Expected(keyword, text);
  for (const search::MatchKernel kernel :
       {search::MatchKernel::kScalar, search::MatchKernel::kSse2, search::MatchKernel::kAvx2}) {
    if (!search::Matcher::Supported(kernel)) continue;
    const search::Matcher matcher(keyword, kernel);
    std::vector<size_t> found;
    matcher.ForEach(text, [&](size_t at) {
      found.push_back(at);
      return true;
    });
    if (found != expected) std::abort();
    if (matcher.Contains(text) != !expected.empty()) std::abort();
  }
  return 0;
}
