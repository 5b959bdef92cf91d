// The warnings of a build: characters without a form summed, the rest as
// they come, and every one with --warnings all.
#include "intake/warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "intake/encoding.h"

namespace intake {
namespace {

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

SourceProblem Unmapped(const std::string& path, int line, char32_t code_point) {
  return {path, line, "\"?\" (" + CodePointName(code_point) + ") has no form: written as \"?\"",
          code_point};
}

TEST(WarningsTest, CharactersAreSummedWhereTheyWereFirstMet) {
  std::vector<SourceProblem> warnings = {
      Unmapped("a.html", 12, 0xB6),
      {"b.txt", 3, "Title cut to 75 characters"},
      Unmapped("a.html", 40, 0xB6),
      Unmapped("b.txt", 9, 0x1F600),
  };
  for (int i = 0; i < 7437; ++i)
    warnings.push_back(Unmapped("c" + std::to_string(i % 248), 1, 0xB6));
  std::ostringstream summed;
  ReportWarnings(warnings, WarningDetail::kSummed, "torvdb build: ", summed);
  EXPECT_EQ(summed.str(),
            "torvdb build: warning: U+00B6 '\u00b6' has no form: 7,439 times in 249 files, "
            "first at a.html:12\n"
            "torvdb build: warning: b.txt:3: Title cut to 75 characters\n"
            "torvdb build: warning: b.txt:9: \"?\" (U+1F600) has no form: written as \"?\"\n");

  std::ostringstream all;
  ReportWarnings(warnings, WarningDetail::kAll, "torvdb build: ", all);
  EXPECT_EQ(Lines(all.str()), warnings.size());
  EXPECT_EQ(all.str().rfind("torvdb build: warning: a.html:12: \"?\" (U+00B6)", 0), 0u);
}

TEST(WarningsTest, NumbersAreGroupedByThousands) {
  const struct {
    std::size_t count;
    const char* shown;
  } kCases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {843095, "843,095"}, {1234567, "1,234,567"}};
  for (const auto& c : kCases) EXPECT_EQ(GroupedNumber(c.count), c.shown);
}

// A build of real files: one line per character, every one on request, and
// the option refused when misspelt.

}  // namespace
}  // namespace intake
