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

}  // namespace
}  // namespace base
