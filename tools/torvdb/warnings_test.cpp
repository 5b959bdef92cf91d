// The warnings of a build through the real program: summed, every one
// with --warnings all, and the option refused when misspelt.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

// Counts line ends, so a last line without its LF would not be counted.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(WarningsTest, ABuildSumsAndListsOnRequest) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("src"));
  for (int i = 1; i <= 3; ++i) {
    WriteBytes(
        dir.File("src/" + std::to_string(i) + ".txt"),
        "Number: " + std::to_string(i) +
            "\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nOne \u263a\n\U0001F600 and \U0001F600\n");
  }
  const auto summed = RunTool({"build", "-C", dir.File("db"), dir.File("src")});
  ASSERT_EQ(summed.status, 0) << summed.err;
  EXPECT_EQ(summed.err,
            "torvdb build: warning: U+1F600 '\U0001F600' has no form: 6 times in 3 files, "
            "first at " +
                dir.File("src") + "/1.txt:8\n");
  EXPECT_NE(summed.out.find("6 warnings"), std::string::npos) << summed.out;

  const auto all = RunTool({"build", "--warnings", "all", "-C", dir.File("db"), dir.File("src")});
  ASSERT_EQ(all.status, 0) << all.err;
  // One line a file, each with the character's count there.
  EXPECT_EQ(Lines(all.err), 3u) << all.err;
  EXPECT_NE(all.err.find("/2.txt:8: \"\U0001F600\" (U+1F600) has no form in code page 437 (2 "
                         "times, first here): written as \"?\"\n"),
            std::string::npos)
      << all.err;
  EXPECT_NE(all.out.find("6 warnings"), std::string::npos) << all.out;

  const auto wrong =
      RunTool({"build", "--warnings", "some", "-C", dir.File("db"), dir.File("src")});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("--warnings is summed or all, not \"some\""), std::string::npos);
}

}  // namespace
}  // namespace torvdb
