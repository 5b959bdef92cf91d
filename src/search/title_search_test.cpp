#include "search/title_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "scan/scan.h"
#include "search/export.h"
#include "store/record.h"
#include "support/fakes.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"
#include "ui/console.h"

namespace search {
namespace {

using search_testing::Article;
using search_testing::FixtureArticle;
using search_testing::HitNumbers;
using search_testing::InstalledCollection;
using search_testing::RecordingDisplay;
using search_testing::SomeFrameShows;
using testing_support::RowText;

// Numbers run from 1 and the first `matching` titles are the hits: Titles(205, 205) puts "Hit" in
// every title, Titles(25, 0) in none.
std::vector<FixtureArticle> Titles(int count, int matching) {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= count; ++i) {
    articles.push_back(Article(std::to_string(i), i <= matching ? "Hit here" : "Other", ""));
  }
  return articles;
}

class TitleSearchScreenTest : public testing_support::FramedConsoleTest {
 protected:
  // Runs in place of the base class's SetUp, so it installs the keyboard and speaker along with
  // the recording display.
  void SetUp() override { ui::InstallConsole(&keyboard, &speaker, &frames); }
  RecordingDisplay frames;
  ProgramState state;
};

TEST_F(TitleSearchScreenTest, CountersAndNoMatchMessage) {
  InstalledCollection c(Titles(25, 0));
  ASSERT_TRUE(c.ok());
  keyboard.Type("nothing\r");
  keyboard.Push(" ");  // dismisses the message
  ASSERT_TRUE(TitleSearch(state).ok());
  EXPECT_EQ(state.SearchKeyword, "NOTHING");
  ASSERT_FALSE(keyboard.screens_at_wait.empty());  // the status line as the field waits for keys
  EXPECT_EQ(search_testing::FrameRow(keyboard.screens_at_wait.front(), 25),
            std::string("Searching document titles") + std::string(55, ' '));
  EXPECT_EQ(keyboard.screens_at_wait.front().at(25, 80).attr, ui::AttributeOf(31, 4));
  EXPECT_EQ(RowText(4).substr(0, 34), "Enter text to search for: NOTHING ");
  EXPECT_EQ(testing_support::Attr(4, 1), ui::AttributeOf(16, 3));
  // The prompt takes 26 columns, so column 27 is the first cell of the entry field.
  EXPECT_EQ(testing_support::Attr(4, 27), ui::AttributeOf(15, 1));
  EXPECT_EQ(RowText(6).substr(0, 22), "Records searched: 25  ");
  EXPECT_EQ(RowText(7).substr(0, 17), " Records matched:");
  EXPECT_EQ(RowText(7).substr(17, 3), "   ");  // never written without a match
  EXPECT_EQ(testing_support::Attr(6, 19), ui::AttributeOf(17, 3));
  EXPECT_TRUE(SomeFrameShows(frames, 24, "Error: No records matched"));
  EXPECT_EQ(keyboard.pending(), 0u);
}

TEST_F(TitleSearchScreenTest, EmptyTableShowsZeroSearchedThenTheMessage) {
  InstalledCollection c({});
  ASSERT_TRUE(c.ok());
  keyboard.Type("disk\r");
  keyboard.Push(" ");
  ASSERT_TRUE(TitleSearch(state).ok());
  // One frame has to hold both rows: the zero count must be on the screen while the message shows,
  // which two separate searches of the frames would not prove.
  bool shown = false;
  for (const platform::Frame& f : frames.frames) {
    shown |= search_testing::FrameRow(f, 24).starts_with("Error: No records matched") &&
             search_testing::FrameRow(f, 6).starts_with("Records searched: 0  ");
  }
  EXPECT_TRUE(shown);
}

TEST_F(TitleSearchScreenTest, OverLimitMessageThenBrowser) {
  InstalledCollection c(Titles(205, 205));
  ASSERT_TRUE(c.ok());
  keyboard.Type("hit\r");
  keyboard.Push({" ", "\x1b"});  // dismiss the message, leave the browser
  ASSERT_TRUE(TitleSearch(state).ok());
  EXPECT_EQ(state.HitCount, 200);
  // The 201st match shows that there are too many: it is counted as searched but not kept, so the
  // counters stop at 201 and 200.
  bool message_with_count = false;
  for (const platform::Frame& f : frames.frames) {
    message_with_count |=
        search_testing::FrameRow(f, 24).starts_with(
            "Error: More than 200 records matched - only first 200 will be shown") &&
        search_testing::FrameRow(f, 6).starts_with("Records searched: 201 ") &&
        search_testing::FrameRow(f, 7).starts_with(" Records matched: 200 ");
  }
  EXPECT_TRUE(message_with_count);
  EXPECT_TRUE(RowText(3).starts_with("Q1 "));  // the browser's first entry
}

// Without an InstalledCollection there is no table to search. The failure comes back as the
// status, so no key is queued to dismiss a message.
TEST_F(TitleSearchScreenTest, NoTableIsAnErrorAfterTheEntry) {
  keyboard.Type("disk\r");
  EXPECT_EQ(TitleSearch(state).code(), base::kFeatureUnavailable);
}

TEST_F(TitleSearchScreenTest, EmptyEntryReturnsSilentlyAndFieldReopensWithKeyword) {
  InstalledCollection c({Article("1", "Disk", "")});
  ASSERT_TRUE(c.ok());
  state.SearchKeyword = "DISK";
  keyboard.Push("\x1b");
  ASSERT_TRUE(TitleSearch(state).ok());
  // ESC clears the stored keyword, and the blank row 6 below shows that no counter was drawn.
  EXPECT_EQ(state.SearchKeyword, "");
  EXPECT_EQ(RowText(4).substr(26, 4), "DISK");  // the field opened with the last keyword
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  EXPECT_TRUE(speaker.tones.empty());
}

// The list shows the hits the search left in its state; RETURN on one copies
// its slot into CurrentRecord, and the viewer gets that article with the
// search's keyword.
TEST_F(TitleSearchScreenTest, ViewingAHitMakesItsSlotTheCurrentRecord) {
  InstalledCollection c({Article("11", "Disk one", "first body"), Article("12", "Other", ""),
                         Article("13", "Disk two", "second body")});
  ASSERT_TRUE(c.ok());
  testing_support::FakeCommandRunner runner;
  InstallCommandRunner(&runner);
  keyboard.Type("disk\r");
  keyboard.Push({platform::ExtendedKey('P'), "\r", "\x1b"});  // Down, RETURN, ESC
  const base::Status status = TitleSearch(state);
  // The runner is a local object, so it is uninstalled before an ASSERT can leave the test with
  // the pointer still in place.
  InstallCommandRunner(nullptr);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(HitNumbers(state), (std::vector<std::string>{"11", "13"}));
  // Results counts from 1: Down moved from article 11 in slot 1 to article 13 in slot 2.
  EXPECT_EQ(state.CurrentRecord, state.Results[2]);
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_TRUE(runner.commands[0].ends_with("/Q13.TXT")) << runner.commands[0];
  ASSERT_EQ(runner.environments.size(), 1u);
  EXPECT_EQ(runner.environments[0],
            (platform::EnvironmentChanges{{kKeywordVariable, std::string("DISK")}}));
}

}  // namespace
}  // namespace search
