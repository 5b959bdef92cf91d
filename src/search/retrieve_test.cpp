#include "search/retrieve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "search/export.h"
#include "store/record.h"
#include "support/fakes.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"
#include "ui/console.h"

namespace search {
namespace {

using search_testing::Article;
using search_testing::InstalledCollection;
using search_testing::RecordingDisplay;
using search_testing::SomeFrameShows;
using testing_support::RowText;

// Mixes plain numbers with a zero-padded one and a six-digit one, the longest the field takes.
std::vector<testing_support::FixtureArticle> Numbers() {
  return {Article("42", "Forty-two", "b42"), Article("000043", "Padded", "b43"),
          Article("123", "Hundred", "b123"), Article("999998", "Six digits", "b6")};
}

class RetrieveScreenTest : public testing_support::FramedConsoleTest {
 protected:
  RetrieveScreenTest() : collection_(Numbers()) {
    ui::InstallConsole(&keyboard, &speaker, &frames);
    InstallCommandRunner(&runner);
  }
  // The runner is a member of this fixture, so it is uninstalled before it is destroyed; otherwise
  // a dangling pointer would stay installed.
  ~RetrieveScreenTest() override { InstallCommandRunner(nullptr); }

  InstalledCollection collection_;
  RecordingDisplay frames;
  testing_support::FakeCommandRunner runner;
  ProgramState state;
};

TEST_F(RetrieveScreenTest, KnownNumberIsViewedAtOnce) {
  std::string viewed;
  runner.on_run = [&](const std::string& command) {
    viewed = search_testing::ReadFile(command.substr(state.ViewerCommand.size() + 1));
    return base::Status::Ok();
  };
  keyboard.Type("123\r");
  ASSERT_TRUE(RetrieveByNumber(state).ok());
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_TRUE(runner.commands[0].ends_with("/Q123.TXT"));
  EXPECT_EQ(viewed, scan::ArticleFileBytes("b123"));
  EXPECT_EQ(state.DocumentNumber, "123");
  const platform::Frame& field = keyboard.screens_at_wait.front();  // as the field waits for keys
  EXPECT_EQ(search_testing::FrameRow(field, 4).substr(0, 24), "Enter Document number: Q");
  EXPECT_EQ(field.at(4, 1).attr, ui::AttributeOf(16, 3));
  EXPECT_EQ(field.at(4, 24).attr, ui::AttributeOf(15, 1));
  EXPECT_EQ(search_testing::FrameRow(field, 4).substr(24, 6), "______");
  EXPECT_EQ(keyboard.pending(), 0u);
}

TEST_F(RetrieveScreenTest, UnknownNumberIsReportedAndTheFieldReopensWithIt) {
  keyboard.Type("999\r");
  keyboard.Push(" ");  // dismisses the message
  ASSERT_TRUE(RetrieveByNumber(state).ok());
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_TRUE(
      SomeFrameShows(frames, 24, "Error: Document number Q999 does not exist in the database"));
  EXPECT_EQ(state.DocumentNumber, "999");

  // Clearing the screen and the recorded waits makes front() below the second call's field, not a
  // leftover of the first.
  ui::ClearTextArea();
  keyboard.screens_at_wait.clear();
  keyboard.Push("\x1b");
  ASSERT_TRUE(RetrieveByNumber(state).ok());
  EXPECT_EQ(search_testing::FrameRow(keyboard.screens_at_wait.front(), 4).substr(24, 6), "999___");
  EXPECT_EQ(state.DocumentNumber, "");  // ESC: empty again, and nothing else happens
  EXPECT_TRUE(runner.commands.empty());
}

TEST_F(RetrieveScreenTest, EmptyEntryReturnsAtOnce) {
  keyboard.Push("\r");
  // Counted just before the call, so that only a tone from the retrieval itself would fail the
  // test.
  const std::size_t tones = speaker.tones.size();
  ASSERT_TRUE(RetrieveByNumber(state).ok());
  EXPECT_EQ(speaker.tones.size(), tones);
  EXPECT_TRUE(runner.commands.empty());
  EXPECT_EQ(RowText(24), std::string(80, ' '));
}

}  // namespace
}  // namespace search
