// The content and title scans with the options of torvdb search: whole
// words, any of several keywords, none of others, field patterns and the
// counts a ranking takes, each with one thread and with many threads over
// tiny slices (several feeds handing their occurrences over in turn).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scan/content_scan.h"
#include "scan/title_query.h"
#include "support/scan_fixture.h"

namespace scan {
namespace {

using scan_testing::FixtureArticle;
using scan_testing::HitNumbers;
using scan_testing::InstalledCollection;

FixtureArticle Article(std::string num, std::string body, std::string product = "Writer",
                       std::string os = "Linux", std::string title = "Title") {
  return {std::move(num), std::move(title), std::move(product),
          "1.0",          std::move(os),    std::move(body)};
}

// Bodies lie back to back in number order, so a word at the end of one
// body stands right before the first byte of the next.
std::vector<FixtureArticle> Articles() {
  return {
      Article("1", "the cat sat", "Writer", "Linux"),
      Article("2", "concatenate", "Writer", "Linux 2.6"),
      Article("3", "dog", "Ledger", "Linux"),  // "...nate" + "dog": no word across bodies
      Article("4", "cat and dog and cat", "Ledger", "Halden DOS"),
      Article("5", "a category of bird", "Writer", "Halden DOS"),
      Article("6", "bird\ncat", "Writer", "Linux"),
      Article("7", "nothing here", "Writer", "Linux"),
  };
}

struct Query {
  std::vector<std::string> keywords;
  bool any = false;
  std::vector<std::string> none = {};
  bool whole_words = false;
  RecordFilter filter = {};
};

std::vector<std::string> Contents(InstalledCollection& c, const Query& q, int threads,
                                  RankInputs* rank = nullptr,
                                  std::map<std::string, std::vector<uint32_t>>* counts = nullptr) {
  const std::vector<std::string> also(q.keywords.begin() + 1, q.keywords.end());
  ContentScanOptions options;
  options.limit = {ScanLimit::kNone, ScanLimit::Past::kCount};
  options.threads = threads;
  options.slice_bytes = threads > 1 ? 3 : 0;
  options.also = &also;
  options.any = q.any;
  options.none = &q.none;
  options.whole_words = q.whole_words;
  options.filter = q.filter.empty() ? nullptr : &q.filter;
  options.rank = rank;
  if (counts != nullptr) {
    options.counted = [counts](const store::ArticleRecord& hit, std::span<const uint32_t> n) {
      (*counts)[base::Trim(store::Text(hit.NUM))].assign(n.begin(), n.end());
    };
  }
  HitList hits;
  ScanOutcome outcome;
  const base::Status status =
      ScanContents(c.table(), c.text(), q.keywords[0], options, {}, hits, outcome);
  EXPECT_TRUE(status.ok()) << status;
  return HitNumbers(hits);
}

std::vector<std::string> Titles(InstalledCollection& c, const Query& q) {
  TitleQuery query;
  query.keywords = q.keywords;
  query.any = q.any;
  query.none = q.none;
  query.whole_words = q.whole_words;
  query.filter = q.filter.empty() ? nullptr : &q.filter;
  HitList hits;
  ScanOutcome outcome;
  const base::Status status = ScanTitlesWhere(
      c.table(), query, {ScanLimit::kNone, ScanLimit::Past::kCount}, {}, hits, outcome);
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(outcome.searched, 7);
  return HitNumbers(hits);
}

RecordFilter Os(std::string pattern) {
  RecordFilter filter = {};
  filter.os = std::move(pattern);
  return filter;
}

TEST(KeywordQueryTest, ContentScanKeepsToWordsAnyNoneAndFields) {
  InstalledCollection c(Articles());
  ASSERT_TRUE(c.ok());
  struct Case {
    const char* what;
    Query query;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"substring", {{"CAT"}}, {"1", "2", "4", "5", "6"}},
      {"whole word", {{"CAT"}, false, {}, true}, {"1", "4", "6"}},
      {"all of them", {{"CAT", "DOG"}}, {"4"}},
      {"any of them, each body once", {{"DOG", "BIRD"}, true}, {"3", "4", "5", "6"}},
      {"any, whole words", {{"CAT", "NOTHING"}, true, {}, true}, {"1", "4", "6", "7"}},
      {"none of them", {{"CAT"}, false, {"DOG", "BIRD"}}, {"1", "2"}},
      {"a keyword that is also left out", {{"CAT"}, false, {"CAT"}}, {}},
      {"a word at a body's edge is bounded there", {{"DOG"}, false, {}, true}, {"3", "4"}},
      {"os pattern", {{"CAT"}, false, {}, false, Os("linux*")}, {"1", "2", "6"}},
      {"os exact", {{"CAT"}, true, {}, false, Os("LINUX")}, {"1", "6"}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Contents(c, k.query, 1), k.expected) << k.what;
    EXPECT_EQ(Contents(c, k.query, 4), k.expected) << k.what << ", threads";
  }
}

TEST(KeywordQueryTest, TitleScanKeepsToWordsAnyNoneAndFields) {
  std::vector<FixtureArticle> articles;
  const char* titles[] = {"Printer stops",
                          "Printers and disks",
                          "Disk full",
                          "Reprint a page",
                          "Disk and printer",
                          "Scanner",
                          "Fax"};
  for (int n = 0; n < 7; ++n) {
    articles.push_back(
        Article(std::to_string(n + 1), "body", n % 2 ? "Ledger" : "Writer", "Linux", titles[n]));
  }
  InstalledCollection c(articles);
  ASSERT_TRUE(c.ok());
  RecordFilter ledger;
  ledger.product = "l*";
  // ProductIdx order: the Ledger articles (2, 4, 6) come before the Writer ones.
  EXPECT_EQ(Titles(c, {{"PRINT"}}), (std::vector<std::string>{"2", "4", "1", "5"}));
  EXPECT_EQ(Titles(c, {{"PRINTER"}, false, {}, true}), (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(Titles(c, {{"FAX", "SCANNER"}, true}), (std::vector<std::string>{"6", "7"}));
  EXPECT_EQ(Titles(c, {{"DISK"}, false, {"PRINT"}}), (std::vector<std::string>{"3"}));
  EXPECT_EQ(Titles(c, {{"DISK", "PRINT"}, true, {}, false, ledger}),
            (std::vector<std::string>{"2", "4"}));
}

// A ranking counts every keyword in every body that holds any of them,
// hits or not, and hands each hit's counts over with it.
TEST(KeywordQueryTest, RankingCountsEachKeywordInEachBody) {
  InstalledCollection c(Articles());
  ASSERT_TRUE(c.ok());
  for (const int threads : {1, 4}) {
    RankInputs rank;
    std::map<std::string, std::vector<uint32_t>> counts;
    // All of them: only 4 is a hit, but the bodies holding either count.
    EXPECT_EQ(Contents(c, {{"CAT", "DOG"}, false, {}, true}, threads, &rank, &counts),
              (std::vector<std::string>{"4"}));
    EXPECT_EQ(rank.holding, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(counts["4"], (std::vector<uint32_t>{2, 1}));
    counts.clear();
    EXPECT_EQ(Contents(c, {{"CAT", "BIRD"}, true}, threads, &rank, &counts),
              (std::vector<std::string>{"1", "2", "4", "5", "6"}));
    EXPECT_EQ(rank.holding, (std::vector<int64_t>{5, 2}));
    EXPECT_EQ(counts["5"], (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(counts["6"], (std::vector<uint32_t>{1, 1}));
  }
}

TEST(KeywordQueryTest, Bm25PutsTheDenserAndTheTitledFirst) {
  RankInputs inputs;
  inputs.articles = 100;
  inputs.average_length = 100;
  inputs.holding = {10, 90};
  const Bm25 bm25(inputs);
  const uint32_t once[] = {1, 0};
  const uint32_t twice[] = {2, 0};
  const uint32_t common[] = {0, 1};
  const uint32_t none[] = {0, 0};
  const uint32_t titled[] = {1, 0};
  EXPECT_GT(bm25.Score(twice, 100, none), bm25.Score(once, 100, none));
  EXPECT_GT(bm25.Score(once, 50, none), bm25.Score(once, 200, none));     // shorter body
  EXPECT_GT(bm25.Score(once, 100, none), bm25.Score(common, 100, none));  // rarer keyword
  EXPECT_GT(bm25.Score(once, 100, titled), bm25.Score(twice, 100, none) * 1.5);
  EXPECT_EQ(bm25.Score(none, 100, none), 0);
}

}  // namespace
}  // namespace scan
