#include "scan/keyword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scan {
namespace {

TEST(KeywordTest, TakesWhatTheFieldTakes) {
  struct Case {
    std::string typed;
    bool ok;
    std::string keyword;
  };
  const std::vector<Case> cases = {
      {"disk full", true, "DISK FULL"},
      {"  c++ error:  ", true, "C++ ERROR:"},  // trimmed, inner text kept
      {"a  b", true, "A  B"},                  // inner blanks stay
      {"12345678901234567890", true, "12345678901234567890"},
      {"   12345678901234567890   ", true, "12345678901234567890"},
      {"123456789012345678901", false, ""},  // 21 characters
      {"", false, ""},
      {"   ", false, ""},
      {"tab\there", false, ""},
      {"under_score", false, ""},  // "_" lies above "Z"
      {"[x]", false, ""},
      {"caf\xC3\xA9", false, ""},  // bytes from 128 up
  };
  for (const Case& k : cases) {
    std::string keyword = "unchanged";
    const base::Status status = Keyword(k.typed, keyword);
    EXPECT_EQ(status.ok(), k.ok) << '"' << k.typed << '"';
    EXPECT_EQ(keyword, k.ok ? k.keyword : "unchanged") << '"' << k.typed << '"';
    if (!k.ok) {
      EXPECT_FALSE(status.detail().empty());
    }
  }
}

// The command line's rule: any byte, any length, only a to z folded.
TEST(ToolKeywordTest, KeepsEveryByteAndFoldsOnlyLetters) {
  const struct {
    std::string cp437;
    bool ok;
    std::string keyword;
  } cases[] = {
      {"git_dir", true, "GIT_DIR"},
      {" \t__init__\r\n", true, "__INIT__"},  // blanks, tabs, line ends at the ends
      {"head~1 a[0] {x}", true, "HEAD~1 A[0] {X}"},
      {"r\x82sum\x82", true, "R\x82SUM\x82"},  // code page 437 bytes stay as they are
      {std::string(300, 'x'), true, std::string(300, 'X')},
      {"in\torder", true, "IN\tORDER"},
      {" \t\n", false, ""},
      {"", false, ""},
  };
  for (const auto& k : cases) {
    std::string keyword = "unchanged";
    const base::Status status = ToolKeyword(k.cp437, keyword);
    EXPECT_EQ(status.ok(), k.ok) << k.cp437;
    EXPECT_EQ(keyword, k.ok ? k.keyword : "unchanged") << k.cp437;
  }
}

}  // namespace
}  // namespace scan
