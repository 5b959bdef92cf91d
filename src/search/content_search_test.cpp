#include "search/content_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "scan/scan.h"
#include "search/title_search.h"
#include "store/record.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"
#include "ui/console.h"

namespace search {
namespace {

using search_testing::Article;
using search_testing::FixtureArticle;
using search_testing::FrameRow;
using search_testing::HitNumbers;
using search_testing::InstalledCollection;
using search_testing::RecordingDisplay;
using search_testing::SomeFrameShows;
using testing_support::RowText;

// Installs a display that records its frames, so that a test can look at screens that were
// replaced before ContentSearch returned.
class ContentSearchScreenTest : public testing_support::FramedConsoleTest {
 protected:
  void SetUp() override { ui::InstallConsole(&keyboard, &speaker, &frames); }
  RecordingDisplay frames;
  ProgramState state;
};

TEST_F(ContentSearchScreenTest, ShowsPercentageAndMatchedThenBrowses) {
  InstalledCollection c({Article("1", "Alpha", "a disk"), Article("2", "Beta", "none"),
                         Article("3", "Gamma", "DISK")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("disk\r");
  keyboard.Push("\x1b");  // leave the browser
  ASSERT_TRUE(ContentSearch(state).ok());
  EXPECT_EQ(state.SearchKeyword, "DISK");
  EXPECT_EQ(HitNumbers(state), (std::vector<std::string>{"1", "3"}));
  // The first wait is the keyword prompt. The caption has 27 characters, and 53 blanks fill the
  // row to 80.
  EXPECT_EQ(FrameRow(keyboard.screens_at_wait.front(), 25),
            std::string("Searching document contents") + std::string(53, ' '));
  EXPECT_EQ(keyboard.screens_at_wait.front().at(25, 1).attr, ui::AttributeOf(31, 4));
  EXPECT_EQ(FrameRow(keyboard.screens_at_wait.front(), 4).substr(0, 26),
            "Enter text to search for: ");
  // Then the list covers the work area, the hits in file order.
  EXPECT_TRUE(RowText(3).starts_with("Q1 "));
  EXPECT_TRUE(RowText(5).starts_with("Q3 "));
}

// The counters stay readable here because no list is drawn over them.
TEST_F(ContentSearchScreenTest, NoMatchMessageWithCounters) {
  InstalledCollection c({Article("1", "Alpha", "nothing here")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("disk\r");
  // This key answers the message; no Escape is queued, since no browser opens without hits.
  keyboard.Push(" ");
  ASSERT_TRUE(ContentSearch(state).ok());
  EXPECT_EQ(RowText(6).substr(0, 26), "Percentage searched: 100% ");
  // With no match the number is never written, so blanks follow the caption.
  EXPECT_EQ(RowText(7).substr(0, 24), "    Records matched:    ");
  EXPECT_EQ(testing_support::Attr(6, 22), ui::AttributeOf(17, 3));
  EXPECT_EQ(testing_support::Attr(6, 1), ui::AttributeOf(16, 3));
  EXPECT_TRUE(SomeFrameShows(frames, 24, "Error: No records matched"));
  // Nothing may be left in the queue: the message did wait for its key.
  EXPECT_EQ(keyboard.pending(), 0u);
}

// One article more than the limit brings up the message. The blank answers it and Escape leaves
// the list.
TEST_F(ContentSearchScreenTest, OverLimitMessageShowsCounters) {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= 201; ++i) articles.push_back(Article(std::to_string(i), "t", "hit"));
  InstalledCollection c(articles);
  ASSERT_TRUE(c.ok());
  keyboard.Type("hit\r");
  keyboard.Push({" ", "\x1b"});
  ASSERT_TRUE(ContentSearch(state).ok());
  bool shown = false;
  // The list later covers the counters, so all frames are searched for one that shows the message
  // and both counters together. The matched counter stays at 200, as the 201st hit is not kept.
  for (const platform::Frame& f : frames.frames) {
    // The 201st body starts at byte 601 of 603: the scan got to 99%.
    shown |= FrameRow(f, 24).starts_with(
                 "Error: More than 200 records matched - only first 200 will be shown") &&
             FrameRow(f, 6).starts_with("Percentage searched: 99%") &&
             FrameRow(f, 7).starts_with("    Records matched: 200 ");
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(state.HitCount, 200);
}

// Blanks alone count as an empty keyword. The blank row 6 shows that the return came before the
// captions were drawn, and no tone sounds.
TEST_F(ContentSearchScreenTest, EmptyKeywordReturnsSilently) {
  InstalledCollection c({Article("1", "Alpha", "x")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("   \r");
  ASSERT_TRUE(ContentSearch(state).ok());
  EXPECT_EQ(state.SearchKeyword, "");
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  EXPECT_TRUE(speaker.tones.empty());
}

}  // namespace
}  // namespace search
