// Both scans hand their hits to ScanProgress::hit when it is set: the same
// hits in the same order as the list gets, none of them held, and a failed
// hand-over ends the scan with its status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scan/content_scan.h"
#include "scan/scan.h"
#include "scan/title_scan.h"
#include "support/scan_fixture.h"

namespace scan {
namespace {

using scan_testing::Article;
using scan_testing::HitNumbers;
using scan_testing::InstalledCollection;

using Scanner = std::function<base::Status(InstalledCollection&, const ScanLimit&,
                                           const ScanProgress&, HitList&, ScanOutcome&)>;

// Gives both scans one signature, so each test body runs unchanged over titles and contents;
// `name` goes into the failure trace.
struct ScanKind {
  const char* name;
  Scanner scan;
};

const ScanKind kScans[] = {
    {"titles",
     [](InstalledCollection& c, const ScanLimit& limit, const ScanProgress& progress, HitList& hits,
        ScanOutcome& outcome) {
       return ScanTitles(c.table(), "DISK", limit, progress, hits, outcome);
     }},
    {"contents",
     [](InstalledCollection& c, const ScanLimit& limit, const ScanProgress& progress, HitList& hits,
        ScanOutcome& outcome) {
       // The content scan takes its limit inside the options; the other fields keep their
       // defaults, so it uses as many threads as the cores allow.
       ContentScanOptions options;
       options.limit = limit;
       return ScanContents(c.table(), c.text(), "DISK", options, progress, hits, outcome);
     }},
};

// Every third article holds "disk" in its title and its body.
std::vector<testing_support::FixtureArticle> Articles() {
  std::vector<testing_support::FixtureArticle> articles;
  for (int n = 1; n <= 30; ++n) {
    // Title and body agree, so both scans have the same ten hits: 3, 6 and so on up to 30.
    const bool hit = n % 3 == 0;
    articles.push_back(Article(std::to_string(n), hit ? "Disk " + std::to_string(n) : "Other",
                               hit ? "a disk\n" : "none\n"));
  }
  return articles;
}

TEST(HitSinkTest, TheSinkGetsTheListsHitsInItsOrderAndTheListStaysEmpty) {
  InstalledCollection c(Articles());
  ASSERT_TRUE(c.ok());
  for (const ScanKind& kind : kScans) {
    // With ten hits the default limit is never reached, a keep of 4 gives matched 4 and more 6,
    // and no limit passes all ten.
    for (const ScanLimit limit : {ScanLimit{}, ScanLimit{4, ScanLimit::Past::kCount},
                                  ScanLimit{ScanLimit::kNone, ScanLimit::Past::kCount}}) {
      SCOPED_TRACE(std::string(kind.name) + ", keep " + std::to_string(limit.keep));
      // The plain run into a list comes first and serves as the reference for the run with the
      // sink.
      HitList listed;
      ScanOutcome listed_outcome;
      ASSERT_TRUE(kind.scan(c, limit, {}, listed, listed_outcome).ok());

      HitList sunk;
      ScanProgress progress;
      progress.hit = [&sunk](const store::ArticleRecord& hit) {
        // The sink gets a reference, so it copies the record to have it after the call.
        sunk.push_back(hit);
        return base::Status::Ok();
      };
      HitList untouched;
      ScanOutcome outcome;
      ASSERT_TRUE(kind.scan(c, limit, progress, untouched, outcome).ok());
      EXPECT_TRUE(untouched.empty());
      EXPECT_EQ(HitNumbers(sunk), HitNumbers(listed));
      EXPECT_EQ(outcome.matched, listed_outcome.matched);
      // The limit holds for the sink as for the list: hits past it are counted here and not handed
      // over.
      EXPECT_EQ(outcome.more, listed_outcome.more);
    }
  }
}

TEST(HitSinkTest, AFailedHandOverEndsTheScanWithItsStatus) {
  InstalledCollection c(Articles());
  ASSERT_TRUE(c.ok());
  for (const ScanKind& kind : kScans) {
    SCOPED_TRACE(kind.name);
    int calls = 0;
    ScanProgress progress;
    progress.hit = [&calls](const store::ArticleRecord&) {
      // The first hit is accepted and the second refused, which shows that the scan goes on after
      // a success and that the status comes from the failing call.
      return ++calls == 2 ? base::Status(base::kDiskFull, "output") : base::Status::Ok();
    };
    HitList hits;
    ScanOutcome outcome;
    const base::Status status = kind.scan(c, ScanLimit{}, progress, hits, outcome);
    // The sink's own code must come out, neither replaced by a scan error nor turned into success.
    EXPECT_EQ(status.code(), base::kDiskFull) << status;
    // Eight more hits were waiting, so a count of 2 proves the stop.
    EXPECT_EQ(calls, 2) << "no hit handed over after the failure";
  }
}

}  // namespace
}  // namespace scan
