#include "scan/keyword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace search {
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

}  // namespace
}  // namespace search
