#include "store/title_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/collection_updater.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/title_index_format.h"
#include "store/title_index_writer.h"
#include "support/collection_fixture.h"
#include "support/title_index_fixture.h"

namespace store {
namespace {

using testing_support::BuildTitleIndex;
using testing_support::InProductOrder;
using testing_support::MemoryTitleDatabase;

// The defaults let a test name only the fields it is about. Records that leave product, version
// and system alone agree in all three, so only their order of arrival tells them apart.
ArticleRecord Rec(std::string_view num, std::string_view title, std::string_view product = "P",
                  std::string_view ver = "1", std::string_view os = "OS") {
  return MakeRecord(num, title, product, ver, os, 1, 0);
}

// What the index says, row by row: NUM, TITLE and origin as one text.
std::vector<std::string> RowsOf(MemoryTitleDatabase& db) {
  TitleIndex index;
  bool present = false;
  const base::Status status = TitleIndex::Open(db.Get(), index, present);
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_TRUE(present);
  std::vector<std::string> rows;
  for (const TitleChunk& chunk : index.chunks()) {
    // Chunks must follow one another without gap or overlap: each starts at the number of rows
    // gathered so far. With rows of 2, 2 and 1 the starts are 0, 2 and 4.
    EXPECT_EQ(chunk.first_row, rows.size());
    for (uint32_t r = 0; r < chunk.rows; ++r) {
      rows.push_back(std::string(chunk.Num(r)) + "|" + std::string(chunk.Title(r)) + "|" +
                     std::string(chunk.Origin(r)));
    }
  }
  EXPECT_EQ(index.rows(), rows.size());
  return rows;
}

// The rows come from RowOf, the same conversion the writer uses, so a comparison with this proves
// order and storage but not the conversion itself. The literal row in the first test covers that.
std::vector<std::string> ExpectedRows(const std::vector<ArticleRecord>& records) {
  std::vector<std::string> rows;
  for (const ArticleRecord& r : InProductOrder(records)) {
    const TitleRow row = RowOf(r);
    rows.push_back(row.num + "|" + row.title + "|" + row.origin);
  }
  return rows;
}

TEST(TitleIndexTest, BuiltRowsReadBackInProductOrderAsStored) {
  const std::vector<ArticleRecord> records = {
      Rec("3", "printer stops", "Zeta"),      Rec("1", "Disk full", "Alpha"),
      Rec("2", "caf\xE9 menu", "Alpha", "2"), Rec("7", "Mixed Case", "Mid"),
      Rec("5", "", "Alpha", "1", "Other"),
  };
  for (const uint32_t chunk_rows : {1u, 2u, 3u, 100u}) {
    MemoryTitleDatabase db;
    ASSERT_TRUE(BuildTitleIndex(db, records, chunk_rows, {true, 12, 34}).ok());
    EXPECT_EQ(RowsOf(db), ExpectedRows(records)) << chunk_rows;
    TitleIndex index;
    bool present = false;
    ASSERT_TRUE(TitleIndex::Open(db.Get(), index, present).ok());
    EXPECT_EQ(index.chunks().size(), (records.size() + chunk_rows - 1) / chunk_rows);
    EXPECT_EQ(index.binding().length, 12);
    EXPECT_EQ(index.binding().fingerprint, 34u);
    EXPECT_EQ(index.ChunkOf(index.rows() - 1), index.chunks().size() - 1);
  }
  MemoryTitleDatabase db;
  ASSERT_TRUE(BuildTitleIndex(db, records, 10).ok());
  EXPECT_EQ(RowsOf(db)[2].substr(0, 20),
            "     2|caf\xE9 menu|Alp");  // no blanks kept; after Alpha 1 OS, Alpha 1 Other
}

TEST(TitleIndexTest, NoIndexOrAnotherFormatIsNoIndex) {
  // TIX1 held the titles upper-cased: such an index is none to this reader.
  for (const std::string& head : {std::string(), std::string("TIX1") + std::string(28, '\0'),
                                  std::string("TIX3") + std::string(28, '\0')}) {
    MemoryTitleDatabase db;
    if (!head.empty()) db.values["head"] = head;
    TitleIndex index;
    bool present = true;
    EXPECT_TRUE(TitleIndex::Open(db.Get(), index, present).ok());
    EXPECT_FALSE(present);
  }
}

// A change to a collection whose index is of the older form drops that
// index's head: left, it would describe the table as it was to a reader
// that still takes it.
TEST(TitleIndexTest, AChangeDropsAnIndexOfTheOlderForm) {
  MemoryTitleDatabase db;
  db.values["head"] = std::string("TIX1") + std::string(28, '\0');
  TitleIndexChange change;
  change.removed.insert("     1");
  ASSERT_TRUE(EditTitleIndex(db.Get(), db.Put(), db.Erase(), change, {true, 1, 1}).ok());
  EXPECT_FALSE(db.values.contains("head"));
  // And a collection without an index is left without one.
  MemoryTitleDatabase none;
  ASSERT_TRUE(EditTitleIndex(none.Get(), none.Put(), none.Erase(), change, {true, 1, 1}).ok());
  EXPECT_TRUE(none.values.empty());
}

// Every way the bytes can disagree is damage, found at the open.
TEST(TitleIndexTest, AnIndexThatDoesNotHoldTogetherIsDamage) {
  const std::vector<ArticleRecord> records = {Rec("1", "A", "P1"), Rec("2", "B", "P2"),
                                              Rec("3", "C", "P3"), Rec("4", "D", "P3")};
  struct Case {
    std::string_view name;
    std::function<void(MemoryTitleDatabase&)> spoil;
    bool at_open = true;  // else found when the chunk's rows are read
  };
  const auto head = [](MemoryTitleDatabase& db) -> std::string& { return db.values["head"]; };
  const Case cases[] = {
      {"short head", [&](auto& db) { head(db).resize(10); }},
      {"head one byte short", [&](auto& db) { head(db).pop_back(); }},
      {"row count", [&](auto& db) { head(db)[4] ^= 1; }},
      {"chunk count", [&](auto& db) { head(db)[28] ^= 1; }},
      {"chunk rows listed", [&](auto& db) { head(db)[kTitleHeadWidth + 4] ^= 3; }},
      {"missing chunk", [&](auto& db) { db.values.erase(TitleChunkKey(1)); }},
      {"chunk cut short", [&](auto& db) { db.values[TitleChunkKey(0)].pop_back(); }},
      {"chunk's row count", [&](auto& db) { db.values[TitleChunkKey(0)][0] ^= 1; }},
      {"chunk's text length", [&](auto& db) { db.values[TitleChunkKey(0)][8] ^= 1; }},
      {"the last row's end",
       [&](auto& db) {
         std::string& c = db.values[TitleChunkKey(0)];
         c[testing_support::PlacesOf(c).nums - 4] ^= 1;
       },
       false},
      {"empty run",
       [&](auto& db) {
         std::string& c = db.values[TitleChunkKey(0)];  // two runs of one row
         c[testing_support::PlacesOf(c).runs] = 0;
       },
       false},
      {"chunks swapped",
       [&](auto& db) { std::swap(db.values[TitleChunkKey(0)], db.values[TitleChunkKey(1)]); }},
      {"first key", [&](auto& db) { head(db)[kTitleHeadWidth + 8] = 'Q'; }},
      // The list's entries exchanged whole: each chunk agrees with its
      // entry, only their order is wrong.
      {"entries exchanged",
       [&](auto& db) {
         std::string& h = head(db);
         std::swap_ranges(h.begin() + kTitleHeadWidth,
                          h.begin() + kTitleHeadWidth + kTitleEntryWidth,
                          h.begin() + kTitleHeadWidth + kTitleEntryWidth);
       }},
      {"list out of order",
       [&](auto& db) {
         std::string& h = head(db);
         std::swap_ranges(h.begin() + kTitleHeadWidth + 8,
                          h.begin() + kTitleHeadWidth + kTitleEntryWidth,
                          h.begin() + kTitleHeadWidth + kTitleEntryWidth + 8);
       }},
  };
  for (const Case& k : cases) {
    MemoryTitleDatabase db;
    ASSERT_TRUE(BuildTitleIndex(db, records, 2).ok());
    k.spoil(db);
    TitleIndex index;
    bool present = false;
    base::Status status = TitleIndex::Open(db.Get(), index, present);
    if (!k.at_open) {
      EXPECT_TRUE(status.ok()) << k.name << ": " << status;
      std::vector<TitleRow> rows;
      status = DecodeTitleRows(db.values[TitleChunkKey(0)], rows);
    }
    EXPECT_EQ(status.code(), base::kCollectionDamaged) << k.name << ": " << status;
    EXPECT_NE(status.detail().find("title index"), std::string::npos) << k.name;
  }
}

// A change leaves the rows a build of the changed collection would write,
// whatever chunks they fall into.
TEST(TitleIndexTest, AChangeLeavesTheRowsABuildWouldWrite) {
  std::vector<ArticleRecord> base;
  for (int i = 1; i <= 9; ++i) {
    base.push_back(
        Rec(std::to_string(i * 10), "Title " + std::to_string(i), "P" + std::to_string(i % 3)));
  }
  struct Case {
    std::string_view name;
    std::vector<std::string> removed;  // digits
    std::vector<ArticleRecord> added;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one in the middle", {}, {Rec("55", "new", "P1")}},
      {"before every row", {}, {Rec("1", "first", "A")}},
      {"after every row", {}, {Rec("999", "last", "ZZ")}},
      {"a removal", {"40"}, {}},
      // Chunks of three: P0's 30, 60, 90, then P1's 10, 40, 70.
      {"the last row of a chunk alone", {"90"}, {}},
      {"the last row of a chunk and another elsewhere", {"70", "20"}, {}},
      {"a chunk emptied", {"30", "60", "90"}, {}},
      {"everything removed", {"10", "20", "30", "40", "50", "60", "70", "80", "90"}, {}},
      {"a replacement elsewhere", {"20"}, {Rec("20", "moved", "P0")}},
      {"a chunk grown past twice its size",
       {},
       {Rec("41", "a", "P1"), Rec("42", "b", "P1"), Rec("43", "c", "P1"), Rec("44", "d", "P1"),
        Rec("45", "e", "P1"), Rec("46", "f", "P1"), Rec("47", "g", "P1")}},
      {"equal keys after those there", {}, {Rec("10", "twin", "P1")}},
      {"removed and added to an empty index",
       {"10", "20", "30", "40", "50", "60", "70", "80", "90"},
       {Rec("5", "only", "P")}},
  };
  for (const Case& k : cases) {
    MemoryTitleDatabase db;
    ASSERT_TRUE(BuildTitleIndex(db, base, 3).ok());
    TitleIndexChange change;
    std::vector<ArticleRecord> expected;
    for (const std::string& digits : k.removed) change.removed.insert(NumKey(digits));
    for (const ArticleRecord& r : base) {
      if (change.removed.count(std::string(Text(r.NUM))) == 0) expected.push_back(r);
    }
    change.added = k.added;
    expected.insert(expected.end(), k.added.begin(), k.added.end());
    const base::Status status =
        EditTitleIndex(db.Get(), db.Put(), db.Erase(), change, {true, 5, 6}, 3);
    ASSERT_TRUE(status.ok()) << k.name << ": " << status;
    EXPECT_EQ(RowsOf(db), ExpectedRows(expected)) << k.name;
    TitleIndex index;
    bool present = false;
    ASSERT_TRUE(TitleIndex::Open(db.Get(), index, present).ok());
    EXPECT_EQ(index.binding().length, 5) << k.name;
    for (const TitleChunk& chunk : index.chunks()) EXPECT_LE(chunk.rows, 6u) << k.name;
    // Every chunk the list no longer names is gone.
    EXPECT_EQ(db.values.size(), index.chunks().size() + 1) << k.name;
  }
}

// The edit stops when it finds no head, so neither a chunk nor the new binding is written.
TEST(TitleIndexTest, AChangeToACollectionWithoutAnIndexWritesNone) {
  MemoryTitleDatabase db;
  TitleIndexChange change;
  change.added = {Rec("1", "x")};
  ASSERT_TRUE(EditTitleIndex(db.Get(), db.Put(), db.Erase(), change, {true, 1, 1}).ok());
  EXPECT_TRUE(db.values.empty());
}

// The rows of the collection in `dir` as the table holds them along
// ProductIdx, and as its index holds them (which must be usable).
void ExpectIndexMatchesTable(const std::string& dir, std::string_view what) {
  Collection opened;
  // A failed ASSERT leaves only this helper; the calling test goes on, and `what` tells which of
  // its calls failed.
  ASSERT_TRUE(OpenCollection(dir, opened).ok()) << what;
  std::vector<ArticleRecord> table;
  // Walking ProductIdx gives the order the index must have, equal keys included, so the rows are
  // compared without sorting either side.
  ASSERT_TRUE(WalkIndex(*opened.table, kProductIdx, [&](const ArticleRecord& r) {
                table.push_back(r);
                return base::Status::Ok();
              }).ok());
  TitleIndex index;
  bool usable = false;
  ASSERT_TRUE(OpenTitleIndex(*opened.table, index, usable).ok()) << what;
  ASSERT_TRUE(usable) << what;
  ASSERT_TRUE(index.OpenChunks().ok()) << what;  // the open reads the head alone
  std::vector<std::string> rows;
  for (const TitleChunk& chunk : index.chunks()) {
    for (uint32_t r = 0; r < chunk.rows; ++r) {
      rows.push_back(std::string(chunk.Num(r)) + "|" + std::string(chunk.Title(r)) + "|" +
                     std::string(chunk.Origin(r)));
    }
  }
  std::vector<std::string> expected;
  for (const ArticleRecord& r : table) {
    const TitleRow row = RowOf(r);
    expected.push_back(row.num + "|" + row.title + "|" + row.origin);
  }
  EXPECT_EQ(rows, expected) << what;
}

// Follows one collection through a build, a change in place and a separate rewrite of the index,
// comparing index and table after each.
TEST(TitleIndexTest, BuildsAndChangesKeepTheIndexInStepWithTheTable) {
  testing_support::TempCollection c({{"42", "Printer stops", "Writer", "2.1", "Linux", "a\n"},
                                     {"7", "Screen flickers", "Calc", "1.0", "Linux", "b\n"},
                                     {"9", "Disk full", "Writer", "1.0", "Linux", "c\n"}});
  ExpectIndexMatchesTable(c.dir(), "after the build");
  {
    // The updater lives in this block only, so it is gone before the collection is opened again to
    // compare.
    CollectionUpdater updater;
    ASSERT_TRUE(updater.Begin(c.dir()).ok());
    bool replaced = false;
    bool found = false;
    // The change mixes a new number, a replacement that moves from Writer to Zeta, a number added
    // and removed within the same change, and the removal of an article from the build. Numbers 5,
    // 9 and 42 remain.
    ASSERT_TRUE(
        updater.Add(MakeRecord("5", "New one", "Alpha", "1", "X", 0, 0), "d\n", replaced).ok());
    ASSERT_TRUE(
        updater.Add(MakeRecord("42", "Printer fixed", "Zeta", "3", "X", 0, 0), "e\n", replaced)
            .ok());
    EXPECT_TRUE(replaced);
    ASSERT_TRUE(
        updater.Add(MakeRecord("8", "Gone again", "Calc", "1", "X", 0, 0), "f\n", replaced).ok());
    // Number 8 was added a moment ago and never committed, so it must leave no row in the index.
    ASSERT_TRUE(updater.Remove(NumKey("8"), found).ok());
    ASSERT_TRUE(updater.Remove(NumKey("7"), found).ok());
    ASSERT_TRUE(updater.Commit().ok());
  }
  ExpectIndexMatchesTable(c.dir(), "after a change");
  // Written again from the table, in chunks of one row, the index is the same.
  ASSERT_TRUE(testing_support::ChangeNamed(c.database_path(), [](NamedWriter& w) {
                return w.DropNamed(kTitleIndexDatabase);
              }).ok());
  ASSERT_TRUE(WriteTitleIndex(c.database_path(), "", platform::RealFileSystem(), 1).ok());
  ExpectIndexMatchesTable(c.dir(), "written again");
}

}  // namespace
}  // namespace store
