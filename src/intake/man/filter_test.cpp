// The filter with real programs: what goes in comes out, and a program
// that hangs, floods or is missing ends as such, never holding the caller.
#include "intake/man/filter.h"

#include <gtest/gtest.h>

namespace intake {
namespace {

const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin"};

TEST(FilterTest, InputAndOutputFlowTogether) {
  // Larger than any pipe holds, so writing and reading must take turns.
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
  const FilterResult cat = RunFilter({"cat"}, kEnvironment, input);
  ASSERT_TRUE(cat.started) << cat.error;
  EXPECT_EQ(cat.exit_status, 0);
  EXPECT_EQ(cat.output, input);

  // A program that reads nothing: the input is dropped, no signal here.
  const FilterResult done =
      RunFilter({"sh", "-c", "echo \"$0\" >&2; exit 3", "a b"}, kEnvironment, input);
  ASSERT_TRUE(done.started);
  EXPECT_EQ(done.exit_status, 3);
  EXPECT_EQ(done.error, "a b\n");  // the arguments reach it as they are
}

TEST(FilterTest, LimitsEndTheProgram) {
  FilterLimits limits;
  limits.time = std::chrono::milliseconds(200);
  const FilterResult slow = RunFilter({"sleep", "30"}, kEnvironment, "", limits);
  ASSERT_TRUE(slow.started);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.exit_status, 128 + 9);

  limits.time = std::chrono::milliseconds(60000);
  limits.output = 1 << 20;
  const FilterResult flood = RunFilter({"yes"}, kEnvironment, "", limits);
  ASSERT_TRUE(flood.started);
  EXPECT_TRUE(flood.too_long);
  EXPECT_EQ(flood.output.size(), limits.output);

  const FilterResult missing = RunFilter({"no-such-program-here"}, kEnvironment, "x");
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
}  // namespace intake
