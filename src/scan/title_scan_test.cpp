#include "scan/title_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "scan/scan.h"
#include "store/record.h"
#include "support/scan_fixture.h"

namespace scan {
namespace {

using scan_testing::Article;
using scan_testing::FixtureArticle;
using scan_testing::HitNumbers;
using scan_testing::InstalledCollection;

// Scans without progress callbacks and returns the NUMs of the hits, in hit order. The status
// check does not end the test, so after a failure the comparison in the caller still runs on what
// was met before it. The matched count must equal the number of records kept.
std::vector<std::string> Scan(InstalledCollection& c, std::string_view keyword,
                              const ScanLimit& limit = {}, ScanOutcome* outcome_out = nullptr) {
  HitList hits;
  ScanOutcome outcome;
  const base::Status status = ScanTitles(c.table(), keyword, limit, {}, hits, outcome);
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(outcome.matched, static_cast<int64_t>(hits.size()));
  if (outcome_out != nullptr) *outcome_out = outcome;
  return HitNumbers(hits);
}

// One collection serves all keywords, so each case also shows which of the other titles must stay
// out. "DISK " takes the walk in ScanTitles even beside a usable index, since index rows lack the
// blanks that fill TITLE.
TEST(ScanTitlesTest, MatchesAsTheFieldEntersTheKeyword) {
  InstalledCollection c({
      Article("1", "Printer stops after page one", ""),
      Article("2", "PRINTER driver crashes", ""),
      Article("3", "Two  blanks  here", ""),
      Article("4", "Two blanks here", ""),
      Article("5", "C++ compiler: out of memory", ""),
      Article("6", "Caf\xE9 Caf\xC9 cafe", ""),
      Article("7", "Ends with the word disk", ""),
  });
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string keyword;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"PRINTER", {"1", "2"}},                            // either case in the title
      {"TWO  BLANKS", {"3"}},                             // two blanks match only two blanks
      {"TWO BLANKS", {"4"}},   {"C++ COMPILER:", {"5"}},  // punctuation as it stands
      {"CAFE", {"6"}},   // only the plain "cafe", never an accented byte
      {"DISK", {"7"}},   // at the end of the text, before the blanks
      {"DISK ", {"7"}},  // trailing blanks of TITLE count
      {"NOWHERE", {}},
  };
  for (const Case& k : cases) {
    ScanOutcome outcome;
    EXPECT_EQ(Scan(c, k.keyword, {}, &outcome), k.expected) << k.keyword;
    // No case comes near the limit, so all 7 records are read whatever the number of hits, none
    // included.
    EXPECT_EQ(outcome.searched, 7);
    EXPECT_FALSE(outcome.over_limit);
  }
}

// The fourth argument is the product. Alpha, Mid, Zeta gives 2, 3, 1, which differs from both the
// order of entry and the order of the numbers, so neither can pass for it.
TEST(ScanTitlesTest, HitsComeInProductOrder) {
  InstalledCollection c({
      Article("1", "Disk error", "", "Zeta"),
      Article("2", "Disk error", "", "Alpha"),
      Article("3", "Disk error", "", "Mid"),
  });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan(c, "DISK"), (std::vector<std::string>{"2", "3", "1"}));
}

// Makes articles numbered from 1 to `count`, of which the first `matching` hold the keyword HIT.
// With the hits in front, the n-th hit is article n, and the limit test relies on that for its
// counts and for the last record kept.
std::vector<FixtureArticle> Titles(int count, int matching) {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= count; ++i) {
    articles.push_back(Article(std::to_string(i), i <= matching ? "Hit here" : "Other", ""));
  }
  return articles;
}

// Each case gives the table, the limit and the three counts it must yield. The progress callback
// is set as well, to show that it is called for kept hits and not for those past the limit.
TEST(ScanTitlesTest, TheLimitStopsAtTheFirstHitPastItOrCountsOn) {
  using Past = ScanLimit::Past;
  struct Case {
    int records;
    int matching;
    ScanLimit limit;
    int64_t searched;
    int64_t matched;
    int64_t more;
  };
  // With 230 hits and a keep of 5, kStop reads record 6, counts it as the one hit more and ends
  // there. With 220 hits, kCount reads all 230 records and leaves 220 - 5 = 215 in `more`. A keep
  // of 0 is full from the start, so all 10 hits go to `more` and none is kept.
  const std::vector<Case> cases = {
      {210, 200, {}, 210, 200, 0},  // the screens' limit, exactly reached
      {210, 201, {}, 201, 200, 1},  // the 201st hit stops the scan there
      {230, 230, {}, 201, 200, 1},
      {230, 230, {5, Past::kStop}, 6, 5, 1},
      {230, 220, {5, Past::kCount}, 230, 5, 215},  // the tool's --limit: read on, counting
      {230, 220, {ScanLimit::kNone, Past::kStop}, 230, 220, 0},  // more than 200 kept
      {30, 10, {0, Past::kCount}, 30, 0, 10},
  };
  for (const Case& k : cases) {
    InstalledCollection c(Titles(k.records, k.matching));
    ASSERT_TRUE(c.ok());
    std::vector<int64_t> matched_calls;
    ScanProgress progress;
    progress.matched = [&](int64_t m) { matched_calls.push_back(m); };
    HitList hits;
    ScanOutcome outcome;
    ASSERT_TRUE(ScanTitles(c.table(), "HIT", k.limit, progress, hits, outcome).ok());
    const std::string what = std::to_string(k.matching) + " of " + std::to_string(k.records) +
                             ", keep " + std::to_string(k.limit.keep);
    EXPECT_EQ(outcome.searched, k.searched) << what;
    EXPECT_EQ(outcome.matched, k.matched) << what;
    EXPECT_EQ(outcome.more, k.more) << what;
    // The flag and the count must agree: a scan that exactly fills the limit, 200 of 200, is not
    // over it.
    EXPECT_EQ(outcome.over_limit, k.more > 0) << what;
    ASSERT_EQ(hits.size(), static_cast<std::size_t>(k.matched)) << what;
    EXPECT_EQ(matched_calls.size(), hits.size()) << what;
    if (!hits.empty()) {
      // The last record kept is the one numbered `matched`, so the kept hits are the first ones
      // and not later ones.
      EXPECT_EQ(base::Trim(store::Text(hits.back().NUM)), std::to_string(k.matched)) << what;
    }
  }
}

// Of 25 records the counter shows 10 and 20. The last five fill no ten and are not reported, so
// the full count is found in the outcome alone.
TEST(ScanTitlesTest, SearchedCountReportedEveryTenAndDoesNotWrap) {
  InstalledCollection c(Titles(25, 0));
  ASSERT_TRUE(c.ok());
  std::vector<int64_t> reported;
  ScanProgress progress;
  progress.searched = [&](int64_t n) { reported.push_back(n); };
  HitList hits;
  ScanOutcome outcome;
  ASSERT_TRUE(ScanTitles(c.table(), "X", {}, progress, hits, outcome).ok());
  EXPECT_EQ(reported, (std::vector<int64_t>{10, 20}));
  EXPECT_EQ(outcome.searched, 25);
  // A table of 25 records cannot show a count that wraps, so the width of the type is checked
  // instead.
  static_assert(sizeof(outcome.searched) > sizeof(int16_t), "the count must pass 32,767");
}

// The engine's walk returns to the scan only at hits and at each 10th
// record: the counters still come as a record-by-record loop gives them,
// the count of a 10th record before its hit, the 201st hit counted.
TEST(ScanTitlesTest, CountersComeInTheOrderOfTheRecords) {
  struct Case {
    std::string_view name;
    int records;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    bool (*hit)(int number);
  };
  const Case cases[] = {
      {"every record, the 201st stops", 230, [](int) { return true; }},
      {"the 201st hit on a 10th record", 230, [](int i) { return i >= 10; }},
      {"every 10th record", 95, [](int i) { return i % 10 == 0; }},
      {"the 9th and 10th of each ten", 95, [](int i) { return i % 10 >= 9 || i % 10 == 0; }},
      {"none", 45, [](int) { return false; }},
  };
  // Works out the events a loop over single records would give, then compares the whole list, so a
  // call that is missing, doubled or out of place fails the case.
  for (const Case& k : cases) {
    std::vector<FixtureArticle> articles;
    std::vector<std::string> expected;
    int64_t expected_searched = 0;
    int kept = 0;
    // The table needs all its records, while the loop after this one ends at the hit past the
    // limit. That is why the two are apart.
    for (int i = 1; i <= k.records; ++i) {
      articles.push_back(Article(std::to_string(i), k.hit(i) ? "Hit here" : "Other", ""));
    }
    for (int i = 1; i <= k.records; ++i) {
      expected_searched = i;
      // The count comes before the hit test, so it is expected even on the record that ends the
      // scan. With hits from 10 on, the 201st is record 210: "searched 210" is the last event and
      // no "matched 201" follows.
      if (i % 10 == 0) expected.push_back("searched " + std::to_string(i));
      if (!k.hit(i)) continue;
      // 200 is what the default ScanLimit keeps. The record that breaks here has been read, so
      // expected_searched includes it.
      if (kept == 200) break;
      expected.push_back("matched " + std::to_string(++kept));
    }
    InstalledCollection c(articles);
    ASSERT_TRUE(c.ok());
    std::vector<std::string> events;
    ScanProgress progress;
    progress.searched = [&](int64_t n) { events.push_back("searched " + std::to_string(n)); };
    progress.matched = [&](int64_t m) { events.push_back("matched " + std::to_string(m)); };
    HitList hits;
    ScanOutcome outcome;
    ASSERT_TRUE(ScanTitles(c.table(), "HIT", {}, progress, hits, outcome).ok()) << k.name;
    EXPECT_EQ(events, expected) << k.name;
    EXPECT_EQ(outcome.searched, expected_searched) << k.name;
    EXPECT_EQ(outcome.matched, kept) << k.name;
  }
}

// An empty table is a success without hits, not an error; Scan checks the status.
TEST(ScanTitlesTest, EmptyTable) {
  InstalledCollection c({});
  ASSERT_TRUE(c.ok());
  ScanOutcome outcome;
  EXPECT_EQ(Scan(c, "X", {}, &outcome), std::vector<std::string>{});
  EXPECT_EQ(outcome.searched, 0);
}

}  // namespace
}  // namespace scan
