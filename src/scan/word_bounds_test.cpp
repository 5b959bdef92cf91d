#include "scan/word_bounds.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwctype>
#include <string>

#include "base/text.h"
#include "scan/field_filter.h"

namespace scan {
namespace {

// The letters and digits are Unicode's, as the code page's bytes stand for
// them: the C library's classification under a UTF-8 locale must agree
// with the table byte for byte.
TEST(WordBoundsTest, LettersAndDigitsAreTheCodePagesOwn) {
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int byte = 32; byte < 256; ++byte) {
    if (byte == 127) continue;  // a glyph (U+2302), no letter either way
    const auto code_point = static_cast<wint_t>(base::Cp437ToUnicode(static_cast<uint8_t>(byte)));
    // iswalnum counts other numbers (², ½) as digits; a word's digits are 0 to 9.
    const bool alnum = std::iswalpha(code_point) != 0 || (byte >= '0' && byte <= '9');
    EXPECT_EQ(IsWordByte(static_cast<uint8_t>(byte)), alnum) << "byte 0x" << std::hex << byte;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(WordBoundsTest, WholeWordsOnly) {
  struct Case {
    const char* keyword;
    std::string text;
    uint32_t words;  // whole-word occurrences
  };
  const Case cases[] = {
      {"CAT", "cat", 1},                        // the text's edges bound it
      {"CAT", "concatenate category cat.", 1},  // inside longer words: not
      {"CAT", "(cat) cat,cat_cat", 4},          // punctuation and underscore bound it
      {"CAT", "cat9 9cat", 0},                  // digits do not
      {"CAT",
       "\x82"
       "cat cat\x81 cat\xE1",
       0},  // é, ü and ß are letters
      {"CAT",
       "\xB3"
       "cat\xC4 \x9C"
       "cat",
       2},                                                         // box drawing and £ are not
      {"DISK FULL", "disk\r\n  full; diskfull disk fullness", 1},  // a phrase's ends
      {"-U", "ls -u and x-u", 1},  // a keyword of punctuation, bounded alike
      {"AA", "aaa aa", 1},         // overlapping: only the bounded one
  };
  for (const Case& k : cases) {
    const Matcher matcher(k.keyword, Blanks::kAnyRun);
    EXPECT_EQ(CountWords(matcher, k.text, true), k.words) << k.keyword << " in " << k.text;
    EXPECT_EQ(FindWord(matcher, k.text, true).found(), k.words > 0) << k.keyword;
    // Without the bounds every occurrence counts.
    EXPECT_EQ(CountWords(matcher, k.text, false), matcher.Count(k.text)) << k.keyword;
  }
}

TEST(FieldFilterTest, PatternsMatchTheWholeFieldWithWildcards) {
  struct Case {
    const char* pattern;
    const char* field;
    bool matches;
  };
  const Case cases[] = {
      {"linux", "Linux", true},       // letters fold
      {"LINUX", "Linux 2.6", false},  // the whole field
      {"linux*", "Linux 2.6", true},
      {"*2.6", "Linux 2.6", true},
      {"*ux*", "Linux 2.6", true},
      {"l?nux", "Linux", true},
      {"l?nux", "Lnux", false},  // ? is one character, never none
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"a*b*c", "aXbYbZc", true},  // a star that must give back
      {"a*b*c", "aXbYbZ", false},
      {"\x82t\x82", "\x82t\x82", true},   // é only itself
      {"\x90T\x90", "\x82t\x82", false},  // É is not é: only a to z fold
      {"**?", "x", true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FieldMatches(k.pattern, k.field), k.matches) << k.pattern << " / " << k.field;
  }
}

TEST(FieldFilterTest, RecordsPassWhenEveryGivenFieldMatches) {
  const store::ArticleRecord record =
      store::MakeRecord("7", "Title", "Example Writer", "2.1", "Example OS 3", 1, 10);
  RecordFilter filter;
  EXPECT_TRUE(filter.Accepts(record));
  filter.product = "example*";
  EXPECT_TRUE(filter.Accepts(record));  // the blank fill is no part of the field
  filter.version = "2.?";
  EXPECT_TRUE(filter.Accepts(record));
  filter.os = "*OS 4";
  EXPECT_FALSE(filter.Accepts(record));
}

}  // namespace
}  // namespace scan
