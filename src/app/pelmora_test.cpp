#include "app/pelmora.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "support/collection_fixture.h"
#include "support/screen_text.h"
#include "ui/console.h"

namespace app {
namespace {

using testing_support::ConsoleTest;

TEST(CommandTailTest, JoinsArgumentsTrimsAndKeepsCase) {
  struct Case {
    std::vector<std::string> words;
    std::string tail;
  };
  const Case cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{"less"}, "less"},
      {{"  my", "Viewer  "}, "my Viewer"},
      {{"two  words"}, "two  words"},
      {{"", "x"}, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandTail(c.words), c.tail);
}

// Runs the whole program in a directory, the way the user starts it there.
class PelmoraRunTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    ConsoleTest::TearDown();
  }
  testing_support::TempDir dir_;
  std::filesystem::path old_dir_;
};

TEST_F(PelmoraRunTest, EscOnTheMenuEndsWithAWhiteOnBlackScreen) {
  keyboard.Push("\x1b");
  EXPECT_EQ(RunPelmora({}, keyboard), 0);
  EXPECT_TRUE(keyboard.f1_assigned());
  EXPECT_EQ(StartState("").ViewerCommand, "pelmora-viewer");
  for (int row = 1; row <= 25; ++row) {
    EXPECT_TRUE(testing_support::RowHasAttr(row, 0x0F)) << "row " << row;
    EXPECT_EQ(testing_support::RowText(row), std::string(80, ' '));
  }
  EXPECT_FALSE(ui::Screen().bright_backgrounds);
}

TEST_F(PelmoraRunTest, MissingTextFileIsCreatedEmpty) {
  keyboard.Push({platform::ExtendedKey('H'), "\r"});  // Up wraps to "Exit to DOS"
  EXPECT_EQ(RunPelmora({.command_tail = "  less  "}, keyboard), 0);
  EXPECT_EQ(StartState("  less  ").ViewerCommand, "less");
  ASSERT_TRUE(std::filesystem::exists("torvdb.dat"));
  EXPECT_EQ(std::filesystem::file_size("torvdb.dat"), 0u);
}

TEST_F(PelmoraRunTest, EachOperationReturnsToTheMenuOnItemOne) {
  testing_support::BuildCollection(dir_.path(), {{"7", "Paper jam", "Writer", "1", "DOS", "x"}});
  // Retrieval by number, abandoned with ESC; then the menu again, where
  // RETURN picks item 1 (the title search), abandoned too; then ESC.
  keyboard.Push(
      {platform::ExtendedKey('P'), platform::ExtendedKey('P'), "\r", "\x1b", "\r", "\x1b", "\x1b"});
  EXPECT_EQ(RunPelmora({}, keyboard), 0);
  EXPECT_EQ(keyboard.pending(), 0u);
  // The same keys would also end the program were the selector left on item
  // 3: what tells them apart is which field the second RETURN opened.
  std::vector<std::string> fields;
  for (const platform::Frame& seen : keyboard.screens_at_wait) {
    const std::string row4 = testing_support::RowText(seen, 4);
    for (const char* prompt : {"Enter Document number: ", "Enter text to search for: "}) {
      if (row4.starts_with(prompt) && (fields.empty() || fields.back() != prompt)) {
        fields.push_back(prompt);
      }
    }
  }
  EXPECT_EQ(fields,
            (std::vector<std::string>{"Enter Document number: ", "Enter text to search for: "}));
}

}  // namespace
}  // namespace app
