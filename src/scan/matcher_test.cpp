#include "scan/matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace search {
namespace {

// Every occurrence, the plain way: upper-case the text, compare byte by byte.
std::vector<std::size_t> Reference(std::string_view keyword, std::string_view text) {
  std::vector<std::size_t> at;
  if (keyword.empty()) return at;
  const std::string upper = base::UpperCase(text);
  for (std::size_t i = upper.find(keyword); i != std::string::npos;
       i = upper.find(keyword, i + 1)) {
    at.push_back(i);
  }
  return at;
}

// Every occurrence the matcher reports. The text is copied into a buffer of
// exactly its size, so a kernel that reads past the end trips the address
// sanitizer instead of reading spare capacity.
std::vector<std::size_t> All(const Matcher& m, std::string_view text) {
  const std::vector<char> exact(text.begin(), text.end());
  std::vector<std::size_t> at;
  m.ForEach(std::string_view(exact.data(), exact.size()), [&](std::size_t i) {
    at.push_back(i);
    return true;
  });
  return at;
}

std::vector<MatchKernel> Kernels() {
  std::vector<MatchKernel> kernels = {MatchKernel::kScalar, MatchKernel::kSse2};
  if (Matcher::Supported(MatchKernel::kAvx2)) kernels.push_back(MatchKernel::kAvx2);
  return kernels;
}

class MatcherTest : public ::testing::TestWithParam<MatchKernel> {};

TEST_P(MatcherTest, SemanticsTable) {
  struct Case {
    std::string keyword;
    std::string text;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"DISK", "disk Disk DISK dIsK", {0, 5, 10, 15}},
      {"A  B", "a b a  b A   B", {4}},  // inner blanks count exactly
      {"C++", "use c++ or C+", {4}},    // punctuation as it stands
      {"@", "`@`", {1}},                // "`" is not a folded "@"
      {"[", "{", {}},                   // "{" is not a folded "["
      {"E",
       "\xC9\xE9"
       "e",
       {2}},                      // bytes from 128 up never match
      {"AA", "aaaa", {0, 1, 2}},  // overlapping occurrences
      {"END", "the end", {4}},    // in the last byte
      {"ENDS", "the end", {}},    // running past the end
      {"X", "", {}},
      {"", "anything", {}},
      {"lower", "lower LOWER", {}},                            // never an upper-case fold
      {"Q1", std::string("\0q1\0", 4), {1}},                   // zero bytes are text
      {"ABCDEFGHIJKLMNOPQRST", "xabcdefghijklmnopqrst", {1}},  // 20 bytes
  };
  for (const Case& c : cases) {
    const Matcher m(c.keyword, GetParam());
    EXPECT_EQ(All(m, c.text), c.expected) << "keyword \"" << c.keyword << "\"";
  }
}

// Occurrences placed at every offset around the block edges of each kernel,
// in a text of every length around them: the block loops, their tails and
// the scalar end must agree with the plain search.
TEST_P(MatcherTest, EveryOffsetAndLength) {
  for (const std::string keyword : {"Z", "QZ", "XQZ", "THE DISK IS FULL", "ABCDEFGHIJKLMNOPQRST"}) {
    const Matcher m(keyword, GetParam());
    for (std::size_t length = 0; length < 160; ++length) {
      for (std::size_t at = 0; at + keyword.size() <= length; at += 7) {
        std::string text(length, '.');
        std::string lower = keyword;
        for (char& c : lower) c = static_cast<char>(std::tolower(c));
        text.replace(at, keyword.size(), at % 2 ? lower : keyword);
        ASSERT_EQ(All(m, text), Reference(keyword, text))
            << "keyword \"" << keyword << "\" length " << length << " at " << at;
      }
    }
  }
}

// Texts long enough for the rounds that prefetch ahead, with occurrences
// around the round where the prefetching stops and at the very end.
TEST_P(MatcherTest, LongTextsAgreeWithPlainSearch) {
  const std::string keyword = "DISK FULL";
  const Matcher m(keyword, GetParam());
  for (std::size_t length = 2200; length < 2400; length += 3) {
    std::string text(length, '.');
    // The last prefetching round starts about 2,120 bytes before the end.
    const std::size_t turn = length - 2120;
    for (std::size_t at :
         {std::size_t{5}, turn - 40, turn + 10, turn + 70, length - 70, length - keyword.size()}) {
      text.replace(at, keyword.size(), "disk full");
    }
    ASSERT_EQ(All(m, text), Reference(keyword, text)) << "length " << length;
  }
}

// Random text over a tiny alphabet, so candidates and near misses abound.
TEST_P(MatcherTest, AgreesWithPlainSearchOnRandomText) {
  std::mt19937 random(12345);
  const std::string alphabet = "aAbB \xE1\xC1";
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 700, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::string keyword(1 + random() % 6, ' ');
    for (char& c : keyword) c = "AB "[random() % 3];
    const Matcher m(keyword, GetParam());
    ASSERT_EQ(All(m, text), Reference(keyword, text)) << "round " << round;
    const std::size_t from = text.empty() ? 0 : random() % text.size();
    const auto expected = Reference(keyword, text.substr(from));
    const std::size_t found = m.Find(text, from);
    ASSERT_EQ(found, expected.empty() ? Matcher::npos : expected.front() + from);
  }
}

TEST_P(MatcherTest, FindStartsAtFromAndStopsEarly) {
  const Matcher m("AB", GetParam());
  const std::string text = "ab ab ab";
  EXPECT_EQ(m.Find(text, 1), 3u);
  EXPECT_EQ(m.Find(text, 7), Matcher::npos);
  EXPECT_EQ(m.Find(text, 100), Matcher::npos);
  int seen = 0;
  EXPECT_EQ(m.ForEach(text, [&](std::size_t) { return ++seen < 2; }), 2u);
  EXPECT_EQ(m.Count(text), 3u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, MatcherTest, ::testing::ValuesIn(Kernels()),
                         [](const auto& param_info) {
                           switch (param_info.param) {
                             case MatchKernel::kScalar:
                               return std::string("Scalar");
                             case MatchKernel::kSse2:
                               return std::string("Sse2");
                             case MatchKernel::kAvx2:
                               return std::string("Avx2");
                             default:
                               return std::string("Auto");
                           }
                         });

TEST(MatcherKernelTest, AutoTakesTheFastest) {
  EXPECT_EQ(Matcher("X").kernel(), Matcher::Fastest());
  EXPECT_NE(Matcher::Fastest(), MatchKernel::kScalar);
}

}  // namespace
}  // namespace search
