#include "scan/content_scan.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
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

// `text` placed so that it starts at 0-based offset `at` of a body of
// `size` filler bytes.
std::string Placed(std::size_t size, std::size_t at, std::string_view text) {
  std::string body(size, '.');
  // Overwrites filler instead of inserting, so the body keeps its `size` as long as at +
  // text.size() does not pass it; beyond that the string would grow, and an `at` behind the end
  // throws. Placed(3000, 1020, "DISK FULL") puts the 9 characters at 1020 to 1028, across offset
  // 1024.
  body.replace(at, text.size(), text);
  return body;
}

// Runs one scan without callbacks and returns the NUMs of the kept hits in list order. The limit
// in `options` applies, so with a keep of 0 the result is empty and the count has to be read from
// `outcome_out`.
std::vector<std::string> Scan(InstalledCollection& c, std::string_view keyword,
                              const ContentScanOptions& options = {},
                              ScanOutcome* outcome_out = nullptr) {
  HitList hits;
  ScanOutcome outcome;
  const base::Status status =
      ScanContents(c.table(), c.text(), keyword, options, {}, hits, outcome);
  EXPECT_TRUE(status.ok()) << status;
  // `matched` counts the kept hits only; articles past the limit show up in `more`.
  EXPECT_EQ(outcome.matched, static_cast<int64_t>(hits.size()));
  if (outcome_out != nullptr) *outcome_out = outcome;
  return HitNumbers(hits);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
  // Append mode leaves the bodies and their STARTs as they are; the new bytes land behind the last
  // body, where no record covers them.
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
  // The expected numbers are in file order. Several cases pair the article to be found with a near
  // miss, such as "c+" beside "c++ (x)", so a match that is too loose fails as surely as one that
  // is too strict.
  const std::vector<Case> cases = {
      {"either case",
       {Article("1", "t", "the Disk Is full\n"), Article("2", "t", "DISK")},
       "DISK IS",
       {"1"}},
      {"a blank matches any run",
       {Article("1", "t", "a  b"), Article("2", "t", "ab")},
       "A B",
       {"1"}},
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
    // A collection that cannot be built ends the whole test, while a wrong result below lets the
    // remaining cases run; `what` tells which case it was.
    ASSERT_TRUE(c.ok()) << k.what;
    EXPECT_EQ(Scan(c, k.keyword), k.expected) << k.what;
  }
}

// A phrase's blanks match any run of blanks, tabs and line ends, but the
// whole of it must lie in one body.
TEST(ScanContentsTest, PhrasesAcrossLineEnds) {
  struct Case {
    const char* what;
    std::vector<FixtureArticle> articles;
    std::string keyword;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"LF",
       {Article("1", "t", "you are\ncurrently"), Article("2", "t", "are")},
       "ARE CURRENTLY",
       {"1"}},
      {"CR LF",
       {Article("1", "t", "x"), Article("2", "t", "are\r\ncurrently")},
       "ARE CURRENTLY",
       {"2"}},
      {"CR alone", {Article("1", "t", "are\rcurrently")}, "ARE CURRENTLY", {"1"}},
      {"tabs and several blanks",
       {Article("1", "t", "in\t order \n\n\t to")},
       "IN ORDER TO",
       {"1"}},
      {"no run is no match",
       {Article("1", "t", "inorder to"), Article("2", "t", "in-order to")},
       "IN ORDER TO",
       {}},
      {"at a body's start and end",
       {Article("1", "t", "for\nexample"), Article("2", "t", "x for\n example")},
       "FOR EXAMPLE",
       {"1", "2"}},
      {"across two bodies is no hit",
       {Article("1", "t", "this is for\n"), Article("2", "t", "example only")},
       "FOR EXAMPLE",
       {}},
      {"the run may not reach into the next body",
       {Article("1", "t", "for"), Article("2", "t", "\nexample")},
       "FOR EXAMPLE",
       {}},
      {"across 1 MiB steps",
       {Article("1", "t",
                Placed(std::size_t{3} << 20, (std::size_t{1} << 20) - 3, "are\n\ncurrently"))},
       "ARE CURRENTLY",
       {"1"}},
  };
  for (const Case& k : cases) {
    InstalledCollection c(k.articles);
    ASSERT_TRUE(c.ok()) << k.what;
    EXPECT_EQ(Scan(c, k.keyword), k.expected) << k.what;
    EXPECT_EQ(Scan(c, k.keyword, {.limit = {}, .threads = 4, .slice_bytes = 5}), k.expected)
        << k.what;
  }
}

// The articles are credited walking StartIdx beside the occurrences: near
// ones step on, far ones jump, empty bodies share STARTs, and the walk
// reaches the last record and the end of the table.
TEST(ScanContentsTest, CreditingWalksAndJumpsAlongStartIdx) {
  std::vector<FixtureArticle> articles;
  std::vector<std::string> expected;
  for (int n = 1; n <= 300; ++n) {
    // Mixes the distances between hits: every seventh article, 101 to 119 in an unbroken row, and
    // the first (1 % 50 == 1) and last (300) records, where the walk begins and runs out of table.
    const bool hit = n % 7 == 0 || n % 50 == 1 || (n > 100 && n < 120) || n == 300;
    // A hit needs its body, so it wins over emptiness: 77 is a multiple of both 7 and 11 and keeps
    // its text, while 22 becomes empty and has the same START as 23.
    const bool empty = n % 11 == 0 && !hit;
    articles.push_back(Article(std::to_string(n), "t",
                               empty ? ""
                               : hit ? "a disk here"
                                     : "nothing"));
    if (hit) expected.push_back(std::to_string(n));
  }
  InstalledCollection c(articles);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan(c, "DISK"), expected);
  // With 64-byte slices several of these short bodies (11 bytes at most) share a slice, and others
  // are cut by a slice edge.
  EXPECT_EQ(Scan(c, "DISK", {.limit = {}, .threads = 3, .slice_bytes = 64}), expected);
}

TEST(ScanContentsTest, AcrossAReadBlockBoundary) {
  // The scan moves on in blocks of 1 MiB; an occurrence that straddles one
  // is found, in the article that holds it.
  const std::size_t mib = std::size_t{1} << 20;
  // Offset mib - 8 leaves room for the 5 bytes of article 1 in front: the 20-character keyword
  // still begins before the 1 MiB mark and ends behind it.
  InstalledCollection c({Article("1", "t", "first"),
                         Article("2", "t", Placed(2 * mib, mib - 8, "BOUNDARY ACROSS HERE"))});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan(c, "BOUNDARY ACROSS HERE"), std::vector<std::string>{"2"});
}

TEST(ScanContentsTest, BytesOutsideEveryBodyCreditNoArticle) {
  // The keyword does occur in the file, but only behind the last LENGTH, so crediting it to the
  // nearest article before it would list 2 wrongly.
  InstalledCollection c({Article("1", "t", "clean"), Article("2", "t", "also clean")},
                        [](const std::string& text) { AppendToFile(text, " stray DISK here"); });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan(c, "DISK"), std::vector<std::string>{});
}

TEST(ScanContentsTest, AnArticleHoldingTheKeywordInSeveralPlacesIsListedOnce) {
  const std::size_t mib = std::size_t{1} << 20;
  std::string spread = Placed(5 * mib / 2, 10, "DISK");  // then one across a 1 MiB step
  spread.replace(mib - 2, 4, "disk");
  spread.replace(2 * mib + 5, 4, "Disk");
  struct Case {
    const char* what;
    std::vector<FixtureArticle> articles;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"close together, and in the next body too",
       {Article("1", "t", "disk disk, DISK"), Article("2", "t", "diskdisk"),
        Article("3", "t", "none")},
       {"1", "2"}},
      {"in several 1 MiB steps",
       {Article("1", "t", "a disk"), Article("2", "t", spread)},
       {"1", "2"}},
      // NUM need not be unique; the list names each number once.
      {"two records of one number",
       {Article("7", "t", "disk"), Article("8", "t", "none"), Article("7", "t", "disk again")},
       {"7"}},
      // Each form of a number is a number of its own: 42 is not 000042.
      {"a number in its several forms",
       {Article("42", "t", "disk"), Article("000042", "t", "disk"), Article("42", "t", "disk"),
        Article("999999", "t", "disk"), Article("0", "t", "disk"), Article("000000", "t", "disk"),
        Article("X1", "t", "disk"), Article("X1", "t", "disk"), Article("000042", "t", "disk"),
        Article("0", "t", "disk")},
       {"42", "000042", "999999", "0", "000000", "X1"}},
  };
  for (const Case& k : cases) {
    InstalledCollection c(k.articles);
    ASSERT_TRUE(c.ok()) << k.what;
    ScanOutcome outcome;
    EXPECT_EQ(Scan(c, "DISK", {}, &outcome), k.expected) << k.what;
    // Counted once past the limit too, where nothing is kept.
    EXPECT_EQ(Scan(c, "DISK", {.limit = {0, ScanLimit::Past::kCount}}, &outcome),
              std::vector<std::string>{})
        << k.what;
    EXPECT_EQ(outcome.more, static_cast<int64_t>(k.expected.size())) << k.what;
  }
}

// Runs the scan with `options` and keeps what the callbacks said.
struct ScanRun {
  HitList hits;
  ScanOutcome outcome;
  std::vector<int> percent;
  std::vector<int64_t> matched_calls;
};
// Like Scan, but hands back the hits, the outcome and every callback value in the order they came,
// so that two runs can be compared report by report.
ScanRun ScanWith(InstalledCollection& c, std::string_view keyword,
                 const ContentScanOptions& options) {
  ScanRun run;
  ScanProgress progress;
  // The callbacks write into the local `run` by reference; that holds because `progress` does not
  // outlive this call.
  progress.percent = [&](int p) { run.percent.push_back(p); };
  progress.matched = [&](int64_t m) { run.matched_calls.push_back(m); };
  const base::Status status =
      ScanContents(c.table(), c.text(), keyword, options, progress, run.hits, run.outcome);
  EXPECT_TRUE(status.ok()) << status;
  return run;
}

TEST(ScanContentsTest, EmptyFileAndEmptyTable) {
  {
    InstalledCollection c({});
    ASSERT_TRUE(c.ok());
    const ScanRun run = ScanWith(c, "X", {});
    EXPECT_EQ(run.outcome.matched, 0);
    // Even with nothing to read the scan reports 100 once, so a caller that waits for the end of
    // the progress gets it.
    EXPECT_EQ(run.percent, std::vector<int>{100});
  }
  // Text with no table entry for it: nothing owns a byte.
  InstalledCollection c({}, [](const std::string& text) { AppendToFile(text, "DISK DISK"); });
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(Scan(c, "DISK"), std::vector<std::string>{});
}

TEST(ScanContentsTest, TheLimitStopsAtTheFirstArticlePastItOrCountsOn) {
  using Past = ScanLimit::Past;
  struct Case {
    int articles;
    ScanLimit limit;
    int64_t matched;
    int64_t more;
  };
  // A limit left as {} keeps 200 and stops. When stopping, `more` is 1 however many articles
  // follow, since the scan ends at the first one past the limit; when counting it is the full
  // rest, 250 - 7 = 243.
  const std::vector<Case> cases = {
      {200, {}, 200, 0},  // the screens' limit, exactly reached
      {201, {}, 200, 1},  // the 201st article stops the scan there
      {250, {}, 200, 1},
      {250, {7, Past::kStop}, 7, 1},
      {250, {7, Past::kCount}, 7, 243},  // the tool's --limit: read on, counting
      {250, {ScanLimit::kNone, Past::kStop}, 250, 0},
  };
  for (const Case& k : cases) {
    std::vector<FixtureArticle> articles;
    for (int i = 1; i <= k.articles; ++i) {
      // Two occurrences in a body tell articles from occurrences: a limit applied to occurrences
      // would be used up after 100 articles instead of 200.
      articles.push_back(Article(std::to_string(i), "t", "a hit, and another hit"));
    }
    InstalledCollection c(articles);
    ASSERT_TRUE(c.ok());
    const ScanRun run = ScanWith(c, "HIT", {.limit = k.limit});
    const std::string what = std::to_string(k.articles) + ", keep " + std::to_string(k.limit.keep);
    EXPECT_EQ(run.outcome.matched, k.matched) << what;
    EXPECT_EQ(run.outcome.more, k.more) << what;
    EXPECT_EQ(run.outcome.over_limit, k.more > 0) << what;
    ASSERT_EQ(run.hits.size(), static_cast<std::size_t>(k.matched)) << what;
    // One call of `matched` for each kept hit, and none for articles that are merely counted in
    // `more`.
    EXPECT_EQ(run.matched_calls.size(), run.hits.size()) << what;
    // Every article matches and they are numbered from 1 up, so the last kept hit carries the
    // number `matched`: with a keep of 7 it is "7". NUM is stored padded, hence the Trim.
    EXPECT_EQ(base::Trim(store::Text(run.hits.back().NUM)), std::to_string(k.matched)) << what;
    // Only a scan stopped past the limit never read the whole file.
    const bool stopped = k.more > 0 && k.limit.past == Past::kStop;
    // Compares two truths, so it fails both ways: when a stopped scan claims 100 and when a
    // complete one never gets there. The counting case has articles past its limit too, but reads
    // to the end and must report 100.
    EXPECT_EQ(!run.percent.empty() && run.percent.back() == 100, !stopped) << what;
  }
}

// Whatever the threads and the slices (each worker credits its own, the
// scan's thread takes them in file order), a scan sees what the one-thread
// scan sees: the same hits in the same order, the same stop, the same
// reports.
TEST(ScanContentsTest, ThreadedScanEqualsTheOneThreadScan) {
  const std::size_t kib = 1024;
  // Each collection with the slices that show its edges, a few thousand
  // slices a scan at most: slices shorter than the keyword put every
  // occurrence across an edge, and more slices than the workers may run
  // ahead of the scan (64) make them wait for it; many more only repeat the
  // same hand-overs (OccurrenceFeedTest makes those by the hundred thousand).
  struct Collection {
    const char* what;
    std::vector<FixtureArticle> articles;
    std::string keyword;
    std::vector<std::size_t> slices;
  };
  // Bodies of `big` and `small` bytes in turn, one occurrence deep in each,
  // and occurrences across two bodies, which credit none.
  auto long_bodies = [](std::size_t big, std::size_t small) {
    std::vector<FixtureArticle> a;
    for (int i = 1; i <= 30; ++i) {
      const std::size_t size = i % 2 ? big : small;
      a.push_back(Article(std::to_string(i), "t",
                          Placed(size, (size * static_cast<std::size_t>(i)) / 31, "DISK FULL") +
                              (i % 3 ? "DISK" : "")));
      a.push_back(Article(std::to_string(100 + i), "t", " FULL ends"));
    }
    return a;
  };
  std::vector<Collection> collections;
  {  // occurrences at every distance from slice edges, several to a body
    std::vector<FixtureArticle> a;
    for (int i = 1; i <= 120; ++i) {
      std::string body(static_cast<std::size_t>(3 + i % 17), '.');
      for (std::size_t at = static_cast<std::size_t>(i % 5); at + 4 <= body.size(); at += 6) {
        body.replace(at, 4, i % 3 ? "disk" : "DISK");
      }
      a.push_back(Article(std::to_string(i), "t", i % 4 == 0 ? "none" : body));
    }
    collections.push_back({"edges", a, "DISK", {5, 16, 61, 4 * kib, 0}});
  }
  // Long bodies across many slices, in slices of the usual size and in
  // slices shorter than their keyword.
  collections.push_back(
      {"long bodies", long_bodies(100 * kib, 7 * kib), "DISK FULL", {4 * kib, 16 * kib, 0}});
  collections.push_back(
      {"long bodies, small slices", long_bodies(1500, 300), "DISK FULL", {7, 61, 0}});
  // The 201st article far behind the 200th, in a later slice, after
  // bodies of `filler` bytes; one occurrence a body, so each one counts.
  auto late_201st = [](std::size_t filler) {
    std::vector<FixtureArticle> a;
    for (int i = 1; i <= 200; ++i) a.push_back(Article(std::to_string(i), "t", "hit"));
    for (int i = 201; i <= 400; ++i)
      a.push_back(Article(std::to_string(i), "t", std::string(filler, '-')));
    for (int i = 401; i <= 450; ++i) a.push_back(Article(std::to_string(i), "t", "a hit"));
    return a;
  };
  collections.push_back({"late 201st", late_201st(900), "HIT", {997, 4 * kib, 0}});
  collections.push_back({"late 201st, small slices", late_201st(20), "HIT", {5, 16, 61}});
  {  // more occurrences in a slice than a worker lists
    std::vector<FixtureArticle> a;
    for (int i = 1; i <= 3000; ++i) a.push_back(Article(std::to_string(i), "t", "xxxxxxxxxx"));
    collections.push_back({"dense", a, "X", {61, 4 * kib, 16 * kib, 0}});
  }
  for (const Collection& col : collections) {
    InstalledCollection c(col.articles);
    ASSERT_TRUE(c.ok()) << col.what;
    for (const ScanLimit& limit : {ScanLimit{}, ScanLimit{ScanLimit::kNone, ScanLimit::Past::kStop},
                                   ScanLimit{3, ScanLimit::Past::kCount}}) {
      const ScanRun one = ScanWith(c, col.keyword, {.limit = limit, .threads = 1});
      ASSERT_FALSE(one.hits.empty()) << col.what;
      for (int threads : {2, 3, 8}) {
        for (const std::size_t slice : col.slices) {
          const ScanRun many =
              ScanWith(c, col.keyword, {.limit = limit, .threads = threads, .slice_bytes = slice});
          const std::string what = std::string(col.what) + ", keep " + std::to_string(limit.keep) +
                                   ", " + std::to_string(threads) + " threads, slices of " +
                                   std::to_string(slice);
          EXPECT_EQ(HitNumbers(many.hits), HitNumbers(one.hits)) << what;
          EXPECT_EQ(many.outcome.matched, one.outcome.matched) << what;
          EXPECT_EQ(many.outcome.more, one.outcome.more) << what;
          EXPECT_EQ(many.outcome.over_limit, one.outcome.over_limit) << what;
          EXPECT_EQ(many.percent, one.percent) << what;
          EXPECT_EQ(many.matched_calls, one.matched_calls) << what;
        }
      }
    }
  }
}

TEST(ScanContentsTest, ThreadsFromTheEnvironment) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cores = std::clamp(CPU_COUNT(&allowed), 1, kMaxScanThreads);
  struct Case {
    const char* value;
    int threads;
  };
  for (const Case& k : {Case{"1", 1}, Case{"3", 3}, Case{"999", kMaxScanThreads}, Case{"0", cores},
                        Case{"-2", cores}, Case{"4x", cores}, Case{"", cores}}) {
    EXPECT_EQ(ScanThreads(k.value), k.threads) << "\"" << k.value << "\"";
  }
  EXPECT_EQ(ScanThreads(nullptr), cores);  // not set
}

// Without PELMORA_THREADS a scan takes the CPUs it may run on: a thread
// held to one CPU (as under taskset -c 8) scans alone, however many the
// machine has.
TEST(ScanContentsTest, ThreadsFromTheCpusTheProcessMayRunOn) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  int threads = 0;
  std::thread pinned([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) threads = ScanThreads();
  });
  pinned.join();
  EXPECT_EQ(threads, 1);
}

TEST(ScanContentsTest, PercentageRisesToExactly100) {
  const std::size_t mib = std::size_t{1} << 20;
  InstalledCollection c({Article("1", "t", std::string(5 * mib / 2, 'x'))});
  ASSERT_TRUE(c.ok());
  // Of 2.5 MiB, the first 1 MiB step is 40 percent, the second 80, and the remaining half step
  // ends on 100. The keyword occurs nowhere, so no limit cuts the reports short.
  EXPECT_EQ(ScanWith(c, "NONE", {}).percent, (std::vector<int>{40, 80, 100}));
}

}  // namespace
}  // namespace scan
