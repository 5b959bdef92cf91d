#include "search/content_search.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "search/scan.h"
#include "search/search_fixture.h"
#include "search/title_search.h"
#include "store/record.h"
#include "support/screen_text.h"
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

// `text` placed so that it starts at 0-based offset `at` of a body of
// `size` filler bytes.
std::string Placed(std::size_t size, std::size_t at, std::string_view text) {
  std::string body(size, '.');
  body.replace(at, text.size(), text);
  return body;
}

std::vector<std::string> Scan(std::string_view keyword, ScanOutcome* outcome_out = nullptr) {
  ScanOutcome outcome;
  const base::Status status = ScanContents(keyword, {}, outcome);
  EXPECT_TRUE(status.ok()) << status;
  if (outcome_out != nullptr) *outcome_out = outcome;
  return HitNumbers();
}

void AppendToFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ScanContentsTest, WhichArticlesHoldTheKeyword) {
  struct Case {
    const char* what;
    std::vector<FixtureArticle> articles;
    std::string keyword;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"either case",
       {Article("1", "t", "the Disk Is full\n"), Article("2", "t", "DISK")},
       "DISK IS",
       {"1"}},
      {"inner blanks exactly", {Article("1", "t", "a  b"), Article("2", "t", "a b")}, "A B", {"2"}},
      {"punctuation",
       {Article("1", "t", "error: c++ (x)"), Article("2", "t", "c+")},
       "C++ (X)",
       {"1"}},
      {"bytes from 128 up never match",
       {Article("1", "t", "caf\xE9 CAF\xC9"), Article("2", "t", "cafe")},
       "CAFE",
       {"2"}},
      {"two articles in one chunk, and file order",
       {Article("1", "t", "no"), Article("2", "t", "a disk"), Article("3", "t", "disk b"),
        Article("4", "t", "disk disk disk")},
       "DISK",
       {"2", "3", "4"}},
      {"across 1024-byte chunks",
       {Article("1", "t", Placed(3000, 1020, "DISK FULL"))},
       "DISK FULL",
       {"1"}},
      {"in the file's last byte",
       {Article("1", "t", "x"), Article("2", "t", "ends in disk")},
       "DISK",
       {"2"}},
      {"across two bodies is no occurrence",
       {Article("1", "t", "ends in DI"), Article("2", "t", "SK starts")},
       "DISK",
       {}},
      {"an empty body shares its START with the next",
       {Article("1", "t", "none"), Article("2", "t", ""), Article("3", "t", "disk")},
       "DISK",
       {"3"}},
      {"all bodies empty", {Article("1", "t", ""), Article("2", "t", "")}, "X", {}},
  };
  for (const Case& k : cases) {
    InstalledCollection c(k.articles);
    ASSERT_TRUE(c.ok()) << k.what;
    EXPECT_EQ(Scan(k.keyword), k.expected) << k.what;
  }
}

TEST(ScanContentsTest, AcrossAReadBlockBoundary) {
  // The scan moves on in blocks of 1 MiB; an occurrence that straddles one
  // is found, in the article that holds it.
  const std::size_t mib = std::size_t{1} << 20;
  InstalledCollection c({Article("1", "t", "first"),
                         Article("2", "t", Placed(2 * mib, mib - 8, "BOUNDARY ACROSS HERE"))});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan("BOUNDARY ACROSS HERE"), std::vector<std::string>{"2"});
}

TEST(ScanContentsTest, BytesOutsideEveryBodyCreditNoArticle) {
  InstalledCollection c({Article("1", "t", "clean"), Article("2", "t", "also clean")},
                        [](const std::string& text) { AppendToFile(text, " stray DISK here"); });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan("DISK"), std::vector<std::string>{});
}

TEST(ScanContentsTest, EmptyFileAndEmptyTable) {
  {
    InstalledCollection c({});
    ASSERT_TRUE(c.ok());
    std::vector<int> percent;
    ScanProgress progress;
    progress.percent = [&](int p) { percent.push_back(p); };
    ScanOutcome outcome;
    ASSERT_TRUE(ScanContents("X", progress, outcome).ok());
    EXPECT_EQ(outcome.matched, 0);
    EXPECT_EQ(percent, std::vector<int>{100});
  }
  // Text with no table entry for it: nothing owns a byte.
  InstalledCollection c({}, [](const std::string& text) { AppendToFile(text, "DISK DISK"); });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan("DISK"), std::vector<std::string>{});
}

TEST(ScanContentsTest, HoldsAtMost200DistinctArticles) {
  for (int count : {200, 201, 250}) {
    std::vector<FixtureArticle> articles;
    for (int i = 1; i <= count; ++i) {
      articles.push_back(Article(std::to_string(i), "t", "a hit, and another hit"));
    }
    InstalledCollection c(articles);
    ASSERT_TRUE(c.ok());
    std::vector<int> matched_calls;
    std::vector<int> percent;
    ScanProgress progress;
    progress.matched = [&](int m) { matched_calls.push_back(m); };
    progress.percent = [&](int p) { percent.push_back(p); };
    ScanOutcome outcome;
    ASSERT_TRUE(ScanContents("HIT", progress, outcome).ok());
    EXPECT_EQ(outcome.matched, 200) << count;
    EXPECT_EQ(outcome.over_limit, count > 200) << count;
    EXPECT_EQ(store::HitCount, 200);
    EXPECT_EQ(matched_calls.size(), 200u);
    EXPECT_EQ(base::Trim(store::Text(store::Results[200].NUM)), "200");
    // A scan stopped at the 201st article never read the whole file.
    EXPECT_EQ(!percent.empty() && percent.back() == 100, count == 200) << count;
  }
}

TEST(ScanContentsTest, PercentageRisesToExactly100) {
  const std::size_t mib = std::size_t{1} << 20;
  InstalledCollection c({Article("1", "t", std::string(5 * mib / 2, 'x'))});
  ASSERT_TRUE(c.ok());
  std::vector<int> percent;
  ScanProgress progress;
  progress.percent = [&](int p) { percent.push_back(p); };
  ScanOutcome outcome;
  ASSERT_TRUE(ScanContents("NONE", progress, outcome).ok());
  EXPECT_EQ(percent, (std::vector<int>{40, 80, 100}));
}

class ContentSearchScreenTest : public testing_support::FramedConsoleTest {
 protected:
  void SetUp() override { ui::InstallConsole(&keyboard, &speaker, &frames); }
  RecordingDisplay frames;
};

TEST_F(ContentSearchScreenTest, ShowsPercentageAndMatchedThenBrowses) {
  InstalledCollection c({Article("1", "Alpha", "a disk"), Article("2", "Beta", "none"),
                         Article("3", "Gamma", "DISK")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("disk\r");
  keyboard.Push("\x1b");  // leave the browser
  ASSERT_TRUE(ContentSearch().ok());
  EXPECT_EQ(SearchKeyword, "DISK");
  EXPECT_EQ(HitNumbers(), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(FrameRow(keyboard.screens_at_wait.front(), 25),
            std::string("Searching document contents") + std::string(53, ' '));
  EXPECT_EQ(keyboard.screens_at_wait.front().at(25, 1).attr, ui::AttributeOf(31, 4));
  EXPECT_EQ(FrameRow(keyboard.screens_at_wait.front(), 4).substr(0, 26), "Enter text to search for: ");
  // Then the list covers the work area, the hits in file order.
  EXPECT_TRUE(RowText(3).starts_with("Q1 "));
  EXPECT_TRUE(RowText(5).starts_with("Q3 "));
}

TEST_F(ContentSearchScreenTest, NoMatchMessageWithCounters) {
  InstalledCollection c({Article("1", "Alpha", "nothing here")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("disk\r");
  keyboard.Push(" ");
  ASSERT_TRUE(ContentSearch().ok());
  EXPECT_EQ(RowText(6).substr(0, 26), "Percentage searched: 100% ");
  EXPECT_EQ(RowText(7).substr(0, 24), "    Records matched:    ");
  EXPECT_EQ(testing_support::Attr(6, 22), ui::AttributeOf(17, 3));
  EXPECT_EQ(testing_support::Attr(6, 1), ui::AttributeOf(16, 3));
  EXPECT_TRUE(SomeFrameShows(frames, 24, "Error: No records matched"));
  EXPECT_EQ(keyboard.pending(), 0u);
}

TEST_F(ContentSearchScreenTest, OverLimitMessageShowsCounters) {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= 201; ++i) articles.push_back(Article(std::to_string(i), "t", "hit"));
  InstalledCollection c(articles);
  ASSERT_TRUE(c.ok());
  keyboard.Type("hit\r");
  keyboard.Push({" ", "\x1b"});
  ASSERT_TRUE(ContentSearch().ok());
  bool shown = false;
  for (const platform::Frame& f : frames.frames) {
    // The 201st body starts at byte 601 of 603: the scan got to 99%.
    shown |= FrameRow(f, 24).starts_with(
                 "Error: More than 200 records matched - only first 200 will be shown") &&
             FrameRow(f, 6).starts_with("Percentage searched: 99%") &&
             FrameRow(f, 7).starts_with("    Records matched: 200 ");
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(store::HitCount, 200);
}

TEST_F(ContentSearchScreenTest, EmptyKeywordReturnsSilently) {
  InstalledCollection c({Article("1", "Alpha", "x")});
  ASSERT_TRUE(c.ok());
  keyboard.Type("   \r");
  ASSERT_TRUE(ContentSearch().ok());
  EXPECT_EQ(SearchKeyword, "");
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  EXPECT_TRUE(speaker.tones.empty());
}

}  // namespace
}  // namespace search
