#include "scan/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"

namespace scan {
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

// Every occurrence of a phrase, the plain way: from each start, piece by
// piece, a run of blanks in the keyword taking the whole run of blanks, tabs
// and line ends in the text (one byte of it at either end of the keyword).
std::vector<Matcher::Occurrence> PhraseReference(std::string_view keyword, std::string_view text) {
  std::vector<Matcher::Occurrence> found;
  const std::size_t first = keyword.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return found;
  const std::size_t last = keyword.find_last_not_of(" \t\r\n");
  const std::string upper = base::UpperCase(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t t = i;
    bool ok = true;
    for (std::size_t j = 0; ok && j < keyword.size();) {
      if (!IsPhraseBlank(keyword[j])) {
        ok = t < text.size() && upper[t] == keyword[j];
        ++t, ++j;
        continue;
      }
      ok = t < text.size() && IsPhraseBlank(text[t]);
      const bool edge = j < first || j > last;
      while (j < keyword.size() && IsPhraseBlank(keyword[j])) ++j;
      if (edge) {
        ++t;
      } else {
        while (t < text.size() && IsPhraseBlank(text[t])) ++t;
      }
    }
    if (ok) found.push_back({i, t, Matcher::npos});
  }
  return found;
}

// Every occurrence of a phrase the matcher reports, without its keys.
std::vector<Matcher::Occurrence> AllPhrases(const Matcher& m, std::string_view text) {
  const std::vector<char> exact(text.begin(), text.end());
  const std::string_view copy(exact.data(), exact.size());
  std::vector<Matcher::Occurrence> found;
  for (auto o = m.FindOccurrence(copy); o.found(); o = m.FindOccurrence(copy, o.begin + 1)) {
    EXPECT_TRUE(o.key >= o.begin && o.key < o.end);
    found.push_back({o.begin, o.end, Matcher::npos});
  }
  return found;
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

// Every kernel this processor runs: the scalar one everywhere, the wide
// ones where they are built and supported.
std::vector<MatchKernel> Kernels() {
  std::vector<MatchKernel> kernels = {MatchKernel::kScalar};
  for (MatchKernel wide : {MatchKernel::kSse2, MatchKernel::kAvx2}) {
    if (Matcher::Supported(wide)) kernels.push_back(wide);
  }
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

// Texts long enough for the 128-byte rounds, with occurrences where they
// give way to the 64- and 32-byte blocks and the last one, and at the very
// end.
TEST_P(MatcherTest, LongTextsAgreeWithPlainSearch) {
  const std::string keyword = "DISK FULL";
  const Matcher m(keyword, GetParam());
  for (std::size_t length = 2200; length < 2400; length += 3) {
    std::string text(length, '.');
    // The last round of 128 starts less than 128 + 9 bytes before the end.
    const std::size_t turn = length - 136;
    for (std::size_t at : {std::size_t{5}, turn - 40, turn + 10, turn + 70, length - 70,
                           length - 40, length - 20, length - keyword.size()}) {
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

TEST_P(MatcherTest, PhrasesMatchAnyRunOfBlanksTabsAndLineEnds) {
  struct Case {
    std::string keyword;
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> expected;  // [begin, end)
  };
  const std::vector<Case> cases = {
      {"ARE CURRENTLY", "you are\ncurrently not", {{4, 17}}},    // LF
      {"ARE CURRENTLY", "you are\r\ncurrently not", {{4, 18}}},  // CR LF
      {"ARE CURRENTLY", "you are\rcurrently not", {{4, 17}}},    // CR alone
      {"ARE CURRENTLY", "are\t currently", {{0, 14}}},           // tab and blank
      {"ARE CURRENTLY", "are    \n   currently", {{0, 20}}},     // a long run
      {"ARE  CURRENTLY", "are currently", {{0, 13}}},            // two blanks: any run
      {"ARE CURRENTLY", "arecurrently are-currently", {}},       // a run needs a byte
      {"IN ORDER TO", "in\norder\r\nto", {{0, 12}}},             // three pieces
      {"IN ORDER TO", "in order  in order to", {{10, 21}}},      // a near miss first
      {"A A", "a a a", {{0, 3}, {2, 5}}},                        // overlapping
      {"FOR EXAMPLE", "For\nExample", {{0, 11}}},                // either case
      {"X Y", "x\fy x\vy", {}},                                  // form feed, vertical tab
      {"END IT", "the end\nit", {{4, 10}}},                      // at the text's end
      {"END IT", "the end\n", {}},                               // runs past it
      {"E\xE9 A", "e\xE9\na", {{0, 4}}},                         // bytes from 128 up
      {"GIT_DIR IS", "$GIT_DIR\nis set", {{1, 11}}},
  };
  for (const Case& c : cases) {
    const Matcher m(c.keyword, Blanks::kAnyRun, GetParam());
    std::vector<Matcher::Occurrence> expected;
    for (const auto& [begin, end] : c.expected) expected.push_back({begin, end, Matcher::npos});
    EXPECT_EQ(AllPhrases(m, c.text), expected) << "keyword \"" << c.keyword << "\"";
    EXPECT_EQ(AllPhrases(m, c.text), PhraseReference(c.keyword, c.text)) << c.keyword;
  }
}

// The title search keeps comparing blanks exactly; a phrase without blanks
// matches as an exact keyword does.
TEST_P(MatcherTest, BlanksExactOrAsPhrase) {
  const std::string text = "disk\nfull, disk  full, diskfull";
  EXPECT_EQ(All(Matcher("DISK FULL", GetParam()), text), std::vector<std::size_t>{});
  EXPECT_EQ(All(Matcher("DISK  FULL", GetParam()), text), std::vector<std::size_t>{11});
  EXPECT_EQ(All(Matcher("DISK FULL", Blanks::kAnyRun, GetParam()), text),
            (std::vector<std::size_t>{0, 11}));
  EXPECT_EQ(All(Matcher("DISKFULL", Blanks::kAnyRun, GetParam()), text),
            All(Matcher("DISKFULL", GetParam()), text));
  // Blanks only: nothing to look for.
  EXPECT_EQ(Matcher("   ", Blanks::kAnyRun, GetParam()).Count(" \n  "), 0u);
  EXPECT_EQ(Matcher("   ", GetParam()).Count("    "), 2u);
}

// Keywords past the fields' 64 bytes: the command line takes any length.
TEST_P(MatcherTest, LongKeywords) {
  std::string keyword;
  while (keyword.size() < 300) keyword += "FATAL: NOT A GIT REPOSITORY ";
  keyword.pop_back();
  std::string text = "..." + base::UpperCase(keyword) + "...";
  for (char& c : text) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(All(Matcher(keyword, GetParam()), text), std::vector<std::size_t>{3});
  std::replace(text.begin(), text.end(), ' ', '\n');
  EXPECT_EQ(All(Matcher(keyword, Blanks::kAnyRun, GetParam()), text), std::vector<std::size_t>{3});
  EXPECT_EQ(All(Matcher(keyword, GetParam()), text), std::vector<std::size_t>{});
}

// Random phrases over a tiny alphabet of letters and every kind of blank,
// against the plain search; FindKeyed cuts the text into parts by key and
// must hand each occurrence to exactly one of them.
TEST_P(MatcherTest, PhrasesAgreeWithPlainSearchOnRandomText) {
  std::mt19937 random(777);
  const std::string alphabet = "aAbB \t\n\r\xE1";
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 300, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    std::string keyword(1 + random() % 7, ' ');
    for (char& c : keyword) c = "AB \t"[random() % 4];
    const Matcher m(keyword, Blanks::kAnyRun, GetParam());
    const auto expected = PhraseReference(keyword, text);
    ASSERT_EQ(AllPhrases(m, text), expected) << "round " << round << " \"" << keyword << "\"";
    std::vector<Matcher::Occurrence> parts;
    const std::size_t cut = 1 + random() % 40;
    for (std::size_t from = 0; from < text.size(); from += cut) {
      for (auto o = m.FindKeyed(text, from, from + cut); o.found();
           o = m.FindKeyed(text, o.key + 1, from + cut)) {
        parts.push_back({o.begin, o.end, Matcher::npos});
      }
    }
    ASSERT_EQ(parts, expected) << "round " << round << " cut " << cut;
  }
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
  EXPECT_EQ(Matcher("X", MatchKernel::kScalar).kernel(), MatchKernel::kScalar);
#if defined(__x86_64__)
  EXPECT_NE(Matcher::Fastest(), MatchKernel::kScalar);
#else
  // No wide kernel is built here: asked for, they give way to the scalar one.
  EXPECT_EQ(Matcher::Fastest(), MatchKernel::kScalar);
  EXPECT_FALSE(Matcher::Supported(MatchKernel::kSse2));
  EXPECT_EQ(Matcher("X", MatchKernel::kAvx2).kernel(), MatchKernel::kScalar);
#endif
}

}  // namespace
}  // namespace scan
