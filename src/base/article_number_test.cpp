#include "base/article_number.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ArticleNumberTest, DigitsAsWrittenAndTheirValue) {
  for (const char* good : {"0", "7", "42", "000042", "999999"}) {
    EXPECT_TRUE(IsArticleNumber(good)) << good;
  }
  for (const char* bad : {"", "1234567", " 42", "4 2", "+1", "x", "\xd9\xa3"}) {
    EXPECT_FALSE(IsArticleNumber(bad)) << bad;
  }
  // A stored NUM holds the digits right-justified behind blanks.
  const struct {
    const char* text;
    int32_t value;
  } kValues[] = {{"42", 42}, {"000042", 42}, {"    42", 42}, {"999999", kHighestNumber}, {"0", 0}};
  for (const auto& c : kValues) EXPECT_EQ(NumberValue(c.text), c.value) << c.text;
}

// What one command prints, another takes: the list's "Q1238", the tsv's and
// JSON's "1238", and the digits as a source wrote them.
TEST(ArticleNumberTest, ACommandLineNamesAnArticleByItsValue) {
  const struct {
    const char* text;
    int32_t value;  // -1: refused
  } kCases[] = {
      {"Q1238", 1238},
      {"q1238", 1238},
      {"1238", 1238},
      {"001238", 1238},
      {"Q001238", 1238},
      {"Q0", 0},
      {"999999", kHighestNumber},
      {"Q", -1},
      {"QQ12", -1},
      {"Q-1", -1},
      {"12a", -1},
      {"1234567", -1},
      {"Q1234567", -1},
      {" 12", -1},
      {"", -1},
      {"x12", -1},
      {"12Q", -1},
  };
  for (const auto& c : kCases) {
    int32_t value = -1;
    EXPECT_EQ(ParseArticleNumber(c.text, value), c.value >= 0) << c.text;
    if (c.value >= 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  EXPECT_EQ(NumberForms(42), (std::vector<std::string>{"42", "042", "0042", "00042", "000042"}));
  EXPECT_EQ(NumberForms(999999), (std::vector<std::string>{"999999"}));
  EXPECT_EQ(NumberForms(0).back(), "000000");
}

}  // namespace
}  // namespace base
