#include "scan/title_index_scan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scan/matcher.h"
#include "scan/title_hit_feed.h"
#include "scan/title_scan.h"
#include "store/title_index.h"
#include "support/scan_fixture.h"
#include "support/title_index_fixture.h"

namespace scan {
namespace {

using scan_testing::Article;
using scan_testing::FixtureArticle;
using scan_testing::HitNumbers;
using scan_testing::InstalledCollection;
using scan_testing::RunWithin;

// A few hundred articles over five products, so ProductIdx order is not
// NUM order; the keywords below hit some, most or none of them.
std::vector<FixtureArticle> ManyArticles() {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= 320; ++i) {
    std::string title = "Item " + std::to_string(i);
    if (i % 7 == 0) title += " disk full";
    if (i % 50 == 0) title = std::string(70, 'x') + "DISK";  // at the very end of TITLE
    articles.push_back(Article(std::to_string(i), title, "b\n", "Prod" + std::to_string(i % 5)));
  }
  return articles;
}

// What a scan reports, in the order it reports it, and what it leaves.
struct ScanRun {
  // Both counters share one list so that their interleaving is compared too: a first hit on the
  // tenth record must give "s10" and then "m1".
  std::vector<std::string> events;
  std::vector<std::string> hits;
  ScanOutcome outcome;
  base::Status status;
};

// The callbacks hold `run` by reference, so it must outlive the returned ScanProgress.
ScanProgress Recorder(ScanRun& run) {
  ScanProgress progress;
  progress.searched = [&run](int64_t n) { run.events.push_back("s" + std::to_string(n)); };
  progress.matched = [&run](int64_t n) { run.events.push_back("m" + std::to_string(n)); };
  return progress;
}

TEST(TitleIndexScanTest, ReportsWhatTheWalkReportsOnAnyNumberOfThreads) {
  InstalledCollection c(ManyArticles());
  ASSERT_TRUE(c.ok());
  store::TitleIndex index;
  bool usable = false;
  ASSERT_TRUE(store::OpenTitleIndex(c.table(), index, usable).ok());
  ASSERT_TRUE(usable) << "a build writes the index";
  using Past = ScanLimit::Past;
  const ScanLimit limits[] = {
      {}, {5, Past::kCount}, {ScanLimit::kNone, Past::kStop}, {0, Past::kCount}};
  for (const std::string_view keyword :
       {"DISK", "ITEM", "ITEM 1", "NOWHERE", "FULL", "XDISK", "M 32"}) {
    for (const ScanLimit& limit : limits) {
      ScanRun walk;
      HitList hits;
      walk.status = WalkTitles(c.table(), keyword, limit, Recorder(walk), hits, walk.outcome);
      ASSERT_TRUE(walk.status.ok()) << walk.status;
      walk.hits = HitNumbers(hits);
      // Made from the rows alone, the hits are the walk's records but for
      // where their bodies are.
      HitList from_records = hits;
      for (store::ArticleRecord& record : from_records) record.START = record.LENGTH = 0;
      for (const bool from_rows : {false, true})
        for (const int threads : {1, 3, 8}) {
          // Pieces shorter than a keyword, and the workers started at once or
          // after the first titles; about a thousand pieces a scan at most (the
          // feed's own test below makes the hand-overs by the thousand).
          for (const std::size_t piece_bytes :
               {std::size_t{3}, std::size_t{7}, std::size_t{1} << 18}) {
            ScanRun scan;
            const TitleFeedOptions feed{threads, piece_bytes, piece_bytes == 3 ? 0u : 300u};
            scan.status = ScanTitleIndex(c.table(), index, keyword, limit, Recorder(scan), feed,
                                         hits, scan.outcome, from_rows);
            scan.hits = HitNumbers(hits);
            const std::string what = std::string(keyword) + ", keep " + std::to_string(limit.keep) +
                                     ", " + std::to_string(threads) + " threads, pieces of " +
                                     std::to_string(piece_bytes) + (from_rows ? ", from rows" : "");
            if (from_rows) {
              EXPECT_TRUE(hits == from_records) << what;
            }
            ASSERT_TRUE(scan.status.ok()) << what << ": " << scan.status;
            EXPECT_EQ(scan.hits, walk.hits) << what;
            EXPECT_EQ(scan.events, walk.events) << what;
            EXPECT_EQ(scan.outcome.searched, walk.outcome.searched) << what;
            EXPECT_EQ(scan.outcome.matched, walk.outcome.matched) << what;
            EXPECT_EQ(scan.outcome.more, walk.outcome.more) << what;
          }
        }
    }
  }
  // ScanTitles takes the index, with the same outcome.
  ScanRun scan;
  HitList hits;
  ASSERT_TRUE(ScanTitles(c.table(), "DISK", {}, Recorder(scan), hits, scan.outcome).ok());
  EXPECT_EQ(scan.outcome.matched, 51);  // 45 "disk full" and 6 at the end
}

// An occurrence counts only inside one title, never across two rows.
TEST(TitleIndexScanTest, FeedFindsEachTitleOnceAndNothingAcrossTwo) {
  std::vector<store::ArticleRecord> records;
  for (int i = 0; i < 40; ++i) {
    std::string title(75, ' ');
    if (i % 3 == 0) title.replace(73, 2, "DI");  // "DI" + the next row's "SK..."
    if (i % 3 == 1) title.replace(0, 4, "SK  ");
    if (i % 5 == 0) title.replace(10, 8, "disk disk");  // twice in one title
    if (i % 11 == 0) title.replace(71, 4, "DISK");      // the last four bytes
    records.push_back(store::MakeRecord(std::to_string(100 + i), title, "P", "V", "O", 1, 0));
  }
  testing_support::MemoryTitleDatabase db;
  ASSERT_TRUE(testing_support::BuildTitleIndex(db, records, 6).ok());
  store::TitleIndex index;
  bool present = false;
  ASSERT_TRUE(store::TitleIndex::Open(db.Get(), index, present).ok());
  const Matcher matcher("DISK");
  // Each title is matched by itself here, so an occurrence running from one row into the next
  // would show up as an extra row: row 3 ends in "DI" and row 4 starts with "SK", and neither is
  // expected.
  std::vector<uint64_t> expected;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (matcher.Contains(store::Text(records[i].TITLE))) expected.push_back(i);
  }
  ASSERT_FALSE(expected.empty());
  for (const int threads : {1, 2, 8}) {
    // With tiny pieces the two "disk" of one title fall into different pieces, which both list the
    // row; Next must drop the repeat. At 10000 a chunk is a single piece, and the 30000 solo bytes
    // are never reached, so no worker starts.
    for (const std::size_t piece_bytes : {1, 2, 5, 37, 100, 10000}) {
      TitleHitFeed feed(index, matcher, {threads, piece_bytes, piece_bytes * 3});
      std::vector<uint64_t> rows;
      for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
        rows.push_back(row);
      }
      EXPECT_EQ(rows, expected) << threads << " threads, pieces of " << piece_bytes;
      EXPECT_EQ(feed.Next(), TitleHitFeed::kEnd);
    }
  }
  // A search that stops early leaves its workers to stop with it.
  TitleHitFeed early(index, matcher, {8, 1, 0});
  // The first hit lies past piece 0 and the solo stretch is 0, so workers are already running when
  // the feed is destroyed. Its destructor has to wake those waiting for the asker and join them;
  // being declared last, the feed goes before the matcher and the index they read.
  EXPECT_EQ(early.Next(), expected.front());
}

// Every hand-over between the asker and the workers, in every order the
// threads can come in: pieces of a few bytes make thousands a feed (the
// asker waiting for a piece under way, workers waiting for it to move on),
// pieces of hundreds of bytes take a worker about as long as a waiting
// thread spins before it sleeps, and each feed's last pieces leave the asker
// waiting. A lost wake-up stalls the feed for good (the index is in memory:
// no engine call, so no watchdog), so each feed has a deadline, and a stall
// ends the test program naming the feed.
TEST(TitleIndexScanTest, FeedHandOversOnAnyNumberOfThreadsNeverStall) {
  std::vector<store::ArticleRecord> records;
  for (int i = 0; i < 1200; ++i) {
    std::string title = "Title " + std::to_string(i);
    if (i % 4 == 0) title += " disk";
    if (i % 9 == 0) title = std::string(60, 'x') + " DISK FULL";
    records.push_back(store::MakeRecord(std::to_string(1000 + i), title, "P", "V", "O", 1, 0));
  }
  testing_support::MemoryTitleDatabase db;
  ASSERT_TRUE(testing_support::BuildTitleIndex(db, records, 100).ok());
  store::TitleIndex index;
  bool present = false;
  ASSERT_TRUE(store::TitleIndex::Open(db.Get(), index, present).ok());
  const Matcher matcher("DISK");
  std::vector<uint64_t> expected;
  {
    TitleHitFeed feed(index, matcher, {1, 1 << 18, 0});
    for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
      expected.push_back(row);
    }
  }
  ASSERT_GT(expected.size(), 300u);
  struct Pieces {
    std::size_t bytes;
    int feeds;
  };
  for (int threads = 2; threads <= 8; ++threads) {
    for (const Pieces& pieces : {Pieces{1, 1}, Pieces{5, 2}, Pieces{300, 20}}) {
      const std::string what =
          std::to_string(threads) + " threads, pieces of " + std::to_string(pieces.bytes);
      for (int i = 0; i < pieces.feeds; ++i) {
        std::vector<uint64_t> rows;
        RunWithin(std::chrono::seconds(30), "title feed, " + what, [&] {
          TitleHitFeed feed(index, matcher, {threads, pieces.bytes, 0});
          for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
            rows.push_back(row);
          }
        });
        ASSERT_EQ(rows, expected) << what;
      }
    }
  }
}

// The chunks are got only as the feed reaches them; one that is damaged
// ends the feed there with the damage, after every hit before it.
TEST(TitleIndexScanTest, FeedOpensChunksAsItReachesThem) {
  std::vector<store::ArticleRecord> records;
  for (int i = 0; i < 60; ++i) {
    const std::string title = i % 3 == 0 ? "Disk " + std::to_string(i) : "Other";
    records.push_back(store::MakeRecord(std::to_string(100 + i), title, "P", "V", "O", 1, 0));
  }
  testing_support::MemoryTitleDatabase db;
  ASSERT_TRUE(testing_support::BuildTitleIndex(db, records, 6).ok());
  int gets = 0;
  const store::TitleIndexGet base = db.Get();
  // The index calls this getter again for each chunk it opens later, so `gets` and `base`, held by
  // reference, must outlive the index.
  const store::TitleIndexGet counted = [&](std::string_view key, std::string_view& value,
                                           bool& found) {
    ++gets;
    return base(key, value, found);
  };
  const Matcher matcher("DISK");
  {
    store::TitleIndex index;
    bool present = false;
    ASSERT_TRUE(store::TitleIndex::OpenHead(counted, index, present).ok());
    ASSERT_TRUE(present);
    ASSERT_EQ(index.chunks().size(), 10u);
    EXPECT_EQ(gets, 1) << "the head alone";
    // One thread never opens ahead, and a piece this large covers a whole chunk. Rows 0 and 3 both
    // lie in the first chunk (rows 0 to 5), so two calls to Next cost one get beyond the head.
    TitleHitFeed feed(index, matcher, {1, 1 << 18, 0});
    EXPECT_EQ(feed.Next(), 0u);
    EXPECT_EQ(feed.Next(), 3u);
    EXPECT_EQ(gets, 2) << "the head and the first chunk";
  }
  std::string spoiled = store::TitleChunkKey(0);
  {
    store::TitleIndex index;
    bool present = false;
    ASSERT_TRUE(store::TitleIndex::OpenHead(db.Get(), index, present).ok());
    // The key comes from the id the head lists for the chunk, not from its position. At six rows a
    // chunk, chunk 4 holds rows 24 to 29, so row 24, a hit by its title, must not be returned.
    spoiled = store::TitleChunkKey(index.chunks()[4].id);
  }
  db.values[spoiled].resize(10);  // shorter than a chunk's first bytes
  std::vector<uint64_t> before;   // the hits in the 24 rows before it
  for (uint64_t row = 0; row < 24; row += 3) before.push_back(row);
  for (const int threads : {1, 3, 8}) {
    for (const std::size_t piece_bytes : {1, 7, 10000}) {
      store::TitleIndex index;
      bool present = false;
      ASSERT_TRUE(store::TitleIndex::OpenHead(db.Get(), index, present).ok());
      // With workers the feed opens chunks ahead and may meet the damage early. With 3 threads and
      // one piece a chunk, the asker on piece 1 tries to open through piece 13 and fails at chunk
      // 4, yet the hits of chunks 1 to 3 must still come out before kEnd.
      TitleHitFeed feed(index, matcher, {threads, piece_bytes, 0});
      std::vector<uint64_t> rows;
      for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
        rows.push_back(row);
      }
      const std::string what =
          std::to_string(threads) + " threads, pieces of " + std::to_string(piece_bytes);
      EXPECT_EQ(rows, before) << what;
      EXPECT_EQ(feed.status().code(), base::kCollectionDamaged) << what;
      // The failed status is kept and the chunk is not tried again, so asking once more ends the
      // same way.
      EXPECT_EQ(feed.Next(), TitleHitFeed::kEnd) << what;
    }
  }
}

// A row that does not lead back to its record is damage, never a hit; an
// index written for another state of the table is not used at all.
// Records of one number in several products (a number given twice), side
// by side along ProductIdx: each row leads back to its own record, twins
// of the same product told apart by the order they were added in, those of
// another product not counted among them.
TEST(TitleIndexScanTest, EachRowLeadsBackToItsOwnRecordAmongItsTwins) {
  InstalledCollection c(
      {Article("5", "Same title", "b1\n", "Beta"), Article("5", "Same title", "a1\n", "Alpha"),
       Article("5", "Same title", "b2\n", "Beta"), Article("5", "Same title", "a2\n", "Alpha"),
       Article("6", "Same title", "c\n", "Zeta")});
  ASSERT_TRUE(c.ok());
  std::vector<store::ArticleRecord> walked;
  ASSERT_TRUE(store::WalkIndex(c.table(), store::kProductIdx, [&](const store::ArticleRecord& r) {
                walked.push_back(r);
                return base::Status::Ok();
              }).ok());
  ASSERT_EQ(walked.size(), 5u);
  store::TitleIndex index;
  bool usable = false;
  ASSERT_TRUE(store::OpenTitleIndex(c.table(), index, usable).ok());
  ASSERT_TRUE(usable);
  ASSERT_TRUE(index.OpenChunks().ok());
  ASSERT_EQ(index.rows(), walked.size());
  ASSERT_TRUE(c.table().SelectIndex(store::kNumIdx).ok());
  for (uint64_t row = 0; row < index.rows(); ++row) {
    store::ArticleRecord record{};
    const base::Status found = RecordOfRow(c.table(), index, row, record);
    ASSERT_TRUE(found.ok()) << row << ": " << found;
    EXPECT_EQ(record.START, walked[row].START) << row;
    EXPECT_EQ(store::Text(record.PRODUCT), store::Text(walked[row].PRODUCT)) << row;
  }
}

// Hits made from the rows alone are still damage where a row is out of its
// place: runs that no longer cover the rows leave a hit without an origin.
TEST(TitleIndexScanTest, HitsFromRowsAloneAreDamageWhereARowIsOutOfPlace) {
  testing_support::TempCollection built(scan_testing::FaultArticles());
  ASSERT_TRUE(testing_support::EditTitleValue(built.database_path(), store::TitleChunkKey(0),
                                              [](std::string& c) {
                                                const std::size_t run =
                                                    testing_support::PlacesOf(c).runs;
                                                c.replace(run, 4, std::string("\x01\0\0\0", 4));
                                              })
                  .ok());
  store::Collection opened;
  ASSERT_TRUE(store::OpenCollection(built.dir(), opened).ok());
  HitList hits;
  ScanOutcome outcome;
  EXPECT_EQ(ScanTitleRows(*opened.table, "DISK", {}, {}, hits, outcome).code(),
            base::kCollectionDamaged);
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(ScanTitles(*opened.table, "DISK", {}, {}, hits, outcome).code(),
            base::kCollectionDamaged);
}

// A row that does not lead back to its record is damage, never a hit; an
// index written for another state of the table is not used at all.
TEST(TitleIndexScanTest, AnIndexThatDisagreesWithItsTableIsDamageOrIsNotUsed) {
  const auto first_title = [](std::string& chunk) {
    return chunk.begin() + static_cast<std::ptrdiff_t>(testing_support::PlacesOf(chunk).text);
  };
  // Numbers take six bytes a row, so row 2 starts 12 bytes into them. The chunk is taken by
  // reference because the iterator returned must point into the caller's string.
  const auto num_at = [](std::string& chunk, uint32_t row) {
    return chunk.begin() +
           static_cast<std::ptrdiff_t>(testing_support::PlacesOf(chunk).nums + row * 6);
  };
  struct Case {
    std::string_view name;
    std::string key;
    std::function<void(std::string&)> spoil;
    bool damaged;  // else: the walk serves, with the table's hits
  };
  // Row 2 is article 3, a hit whose number no longer fits its record. Writing DISK over the start
  // of "Other 1" does the opposite: it makes row 0 a hit in the index while its record has no such
  // title.
  const Case cases[] = {
      {"a hit's number the table lacks", store::TitleChunkKey(0),
       [&](std::string& c) { std::copy_n("999999", 6, num_at(c, 2)); }, true},
      {"a title the record does not have", store::TitleChunkKey(0),
       [&](std::string& c) { std::copy_n("DISK", 4, first_title(c)); }, true},
      {"the head's row count", std::string(store::kTitleHeadKey), [](std::string& h) { h[4] ^= 1; },
       true},
      {"another table's binding, every title blanked", std::string(store::kTitleHeadKey),
       [](std::string& h) { h[20] ^= 1; }, false},
  };
  for (const Case& k : cases) {
    testing_support::TempCollection built(scan_testing::FaultArticles());
    // The edit has to come after the build has written the index and before OpenCollection below
    // reads it.
    ASSERT_TRUE(testing_support::EditTitleValue(built.database_path(), k.key, k.spoil).ok());
    if (!k.damaged) {
      // Blanking the titles shows which path ran: a scan of this index would find nothing, so the
      // four hits expected below can only come from the walk. The NUL after each title is left in
      // place, so the chunk keeps its layout.
      ASSERT_TRUE(testing_support::EditTitleValue(built.database_path(), store::TitleChunkKey(0),
                                                  [&](std::string& c) {
                                                    const auto text = first_title(c);
                                                    std::replace_if(
                                                        text, text + store::GetU32(c.data() + 8),
                                                        [](char b) { return b != 0; }, ' ');
                                                  })
                      .ok());
    }
    store::Collection opened;
    ASSERT_TRUE(store::OpenCollection(built.dir(), opened).ok());
    HitList hits;
    ScanOutcome outcome;
    const base::Status status = ScanTitles(*opened.table, "DISK", {}, {}, hits, outcome);
    if (k.damaged) {
      EXPECT_EQ(status.code(), base::kCollectionDamaged) << k.name << ": " << status;
    } else {
      EXPECT_TRUE(status.ok()) << k.name << ": " << status;
    }
    // Checked after a damaged scan as well: whatever it leaves in `hits` must be records that
    // really hold the word.
    for (const store::ArticleRecord& hit : hits) {
      EXPECT_NE(store::Text(hit.TITLE).find("Disk"), std::string_view::npos) << k.name;
    }
    if (!k.damaged) {
      EXPECT_EQ(HitNumbers(hits), (std::vector<std::string>{"3", "6", "9", "12"}));
    }
  }
}

}  // namespace
}  // namespace scan
