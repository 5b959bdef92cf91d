/*
 * Runs the option reader on short word lists and checks its verdict, where it leaves the index,
 * and the directory or error text. The table's cases start with no directory set; a last call
 * starts with one, to reach the error for a repeat.
 */
#include "base/collection_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(CollectionOptionTest, EveryFormAndEveryMistake) {
  struct Case {
    std::vector<std::string_view> args;  // the option at 0
    CollectionOption taken;
    std::string dir_or_error;  // the directory, or a part of the error
    // 1 once a separate value has been read, even an empty one that is then refused; otherwise 0.
    std::size_t next = 0;      // where i stands afterwards
  };
  const Case cases[] = {
      {{"-C", "d"}, CollectionOption::kTaken, "d", 1},
      {{"-Cd/e"}, CollectionOption::kTaken, "d/e", 0},
      {{"--collection", "-x"}, CollectionOption::kTaken, "-x", 1},  // a value as it stands
      {{"--collection=a=b"}, CollectionOption::kTaken, "a=b", 0},
      {{"-C"}, CollectionOption::kWrong, "needs a value", 0},
      {{"--collection="}, CollectionOption::kWrong, "empty", 0},
      {{"-C", ""}, CollectionOption::kWrong, "empty", 1},
      {{"--collections"}, CollectionOption::kNotIt, "", 0},
      {{"-c"}, CollectionOption::kNotIt, "", 0},
      {{"d"}, CollectionOption::kNotIt, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]));
    // These are made anew for each case: a directory kept from an earlier one would turn the next
    // valid option into kWrong.
    std::size_t i = 0;
    std::optional<std::string> dir;
    std::string error;
    EXPECT_EQ(TakeCollectionOption(c.args, i, dir, error), c.taken);
    EXPECT_EQ(i, c.next);
    if (c.taken == CollectionOption::kTaken) {
      EXPECT_EQ(dir, c.dir_or_error);
    }
    if (c.taken == CollectionOption::kWrong) {
      EXPECT_NE(error.find(c.dir_or_error), std::string::npos) << error;
    }
  }
  std::size_t i = 0;
  std::optional<std::string> dir = "first";
  std::string error;
  const std::vector<std::string_view> again = {"-C", "second"};
  EXPECT_EQ(TakeCollectionOption(again, i, dir, error), CollectionOption::kWrong);
  EXPECT_NE(error.find("named twice (-C first, -C second)"), std::string::npos) << error;
}

}  // namespace
}  // namespace base
