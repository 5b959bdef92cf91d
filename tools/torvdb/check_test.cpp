// torvdb check on a sound collection and on collections damaged the ways a
// disk, an editor or a faulty writer damage them.
#include "check.h"

#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <utility>

#include "store/record.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;
using torvdb_testing::ReadBytes;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

// The tests' expected numbers hang on these bodies and their order: they are 11, 29 and 11 bytes
// long, 51 in all. Lengthening a body or moving an entry shifts each START after it, and with it
// the literal offsets and counts expected below.
const std::vector<FixtureArticle> kArticles = {
    {"1", "Printer stops", "Writer", "2.1", "OS", "first body\n"},
    {"42", "Chart colours", "Chart", "1.0", "OS", "second body, a little longer\n"},
    {"999999", "Last one", "Base", "3.0", "OS", "third body\n"},
};

// A test asks for a fragment and not for the whole list, because one damaged field often trips
// several checks at once and the other problems are not its concern.
bool Mentions(const CheckReport& report, std::string_view text) {
  for (const std::string& p : report.problems) {
    if (p.find(text) != std::string::npos) return true;
  }
  return false;
}

// A write transaction straight on a collection's LMDB file, to damage it the
// way a faulty writer would; aborted unless committed.
struct RawWrite {
  // The limit on named databases has to be set before the environment is opened, or the indexes
  // could not be opened by name. A constructor cannot hold an ASSERT, so a failure here leaves
  // `txn` null and each test asserts on that itself.
  explicit RawWrite(const std::string& path) {
    const bool opened = mdb_env_create(&env) == 0 && mdb_env_set_maxdbs(env, 16) == 0 &&
                        mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644) == 0 &&
                        mdb_txn_begin(env, nullptr, 0, &txn) == 0;
    EXPECT_TRUE(opened) << path;
  }
  // The transaction has to end before its environment closes. After Commit `txn` is null, so
  // nothing is aborted.
  ~RawWrite() {
    if (txn != nullptr) mdb_txn_abort(txn);
    mdb_env_close(env);
  }
  // LMDB frees the transaction whether or not the commit succeeds, so the pointer is cleared
  // first; otherwise the destructor would abort a freed handle.
  bool Commit() { return mdb_txn_commit(std::exchange(txn, nullptr)) == 0; }

  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
};

std::string AllProblems(const CheckReport& report) {
  std::string all;
  for (const std::string& p : report.problems) all += p + "\n";
  return all;
}

// Rewrites the stored image of `original` (the record as the engine holds
// it) inside torvdb.mdb with `changed`, leaving the indexes as they were.
void PatchRecord(const std::string& database, const store::ArticleRecord& original,
                 const store::ArticleRecord& changed) {
  // The file is edited as plain bytes, past LMDB, so no index key follows the change. The image
  // must occur exactly once, or the wrong copy might be patched, and the new image has the same
  // length, so nothing behind it in the file moves.
  std::string bytes = ReadBytes(database);
  const std::string_view from(store::Bytes(original).data(), store::kRecordLength);
  const std::size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << "record image not found";
  ASSERT_EQ(bytes.find(from, at + 1), std::string::npos) << "record image stored twice";
  bytes.replace(at, store::kRecordLength, store::Bytes(changed).data(), store::kRecordLength);
  WriteBytes(database, bytes);
}

// Rebuilds the record of kArticles[index] as a collection made from exactly that list holds it;
// PatchRecord finds it only if each byte agrees. For index 1, START is 1 + 11 = 12 and LENGTH 29;
// for index 2, START is 12 + 29 = 41.
store::ArticleRecord Stored(int index) {
  // Bodies lie back to back in the order added.
  int32_t start = 1;
  for (int i = 0; i < index; ++i) start += static_cast<int32_t>(kArticles[i].body.size());
  const FixtureArticle& a = kArticles[static_cast<std::size_t>(index)];
  return store::MakeRecord(a.num, a.title, a.product, a.ver, a.os, start,
                           static_cast<int32_t>(a.body.size()));
}

TEST(CheckTest, ASoundCollectionPasses) {
  TempCollection collection(kArticles);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_EQ(report.records, 3);
  EXPECT_TRUE(report.problems.empty()) << AllProblems(report);
  const auto run = RunTool({"check", collection.dir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 records"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(": OK"), std::string::npos) << run.out;
}

// Here CheckCollection returns an error instead of listing problems: 20 bytes cannot be the text
// of a table that points into 51. The tool therefore reports through its "cannot open" path, also
// with status 1.
TEST(CheckTest, AShortenedTextFileIsNotTheTablesText) {
  TempCollection collection(kArticles);
  ASSERT_EQ(truncate(collection.text_path().c_str(), 20), 0);
  CheckReport report;
  const base::Status status = CheckCollection(collection.dir(), report);
  EXPECT_EQ(status.code(), base::kDatabaseNeedsRepair);
  EXPECT_NE(status.Message().find("it holds 20 bytes of the 51 the table points into"),
            std::string::npos)
      << status.Message();
  const auto run = RunTool({"check", collection.dir()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is not the text of its torvdb.mdb"), std::string::npos) << run.err;
}

// The bodies take bytes 1-11, 12-40 and 41-51 of 51: the last ends at the
// last byte and is sound; a LENGTH grown past the end is named.
TEST(CheckTest, ABodyPastTheEndOfTheTextIsNamed) {
  TempCollection collection(kArticles);
  store::ArticleRecord changed = Stored(1);
  changed.LENGTH = 1000;
  PatchRecord(collection.database_path(), Stored(1), changed);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  // The last byte is START - 1 + LENGTH, so 12 - 1 + 1000 = 1011.
  EXPECT_TRUE(Mentions(report,
                       "Q42: body at START 12, LENGTH 1000 runs past the end of the text file "
                       "(to byte 1011 of 51)"))
      << AllProblems(report);
  // The grown body now also overlaps Q999999, which is reported as "Q999999: bodies overlap". The
  // fragment ends in "body" so that it matches only a complaint about that record's own place,
  // which is 41 - 1 + 11 = 51 and just fits.
  EXPECT_FALSE(Mentions(report, "Q999999: body")) << AllProblems(report);
  const auto run = RunTool({"check", collection.dir()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("torvdb check: Q42: body at START 12, LENGTH 1000 runs past the end"),
            std::string::npos)
      << run.err;
}

TEST(CheckTest, ANegativeStartOrLengthIsNoPlace) {
  TempCollection collection(kArticles);
  store::ArticleRecord changed = Stored(1);
  // A negative LENGTH is caught before the end of the body is worked out, and such a body is left
  // out of the overlap and coverage counts.
  changed.LENGTH = -5;
  PatchRecord(collection.database_path(), Stored(1), changed);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_TRUE(Mentions(report, "Q42: body at START 12, LENGTH -5 is no place in a file"))
      << AllProblems(report);
}

// Bytes no body holds, as an interrupted add leaves them at the end or a
// remove in the middle, are counted and suggested to compact; alone they
// are no damage.
TEST(CheckTest, BytesOutsideEveryBodyAreANoticeNotAProblem) {
  TempCollection collection(kArticles);
  {
    // The inner block closes the stream, so the added bytes are in the file before anything reads
    // it.
    std::ofstream text(collection.text_path(), std::ios::binary | std::ios::app);
    text << "appended by an add that never committed";  // 39 bytes
  }
  store::ArticleRecord shorter = Stored(1);
  shorter.LENGTH = 20;  // leaves 9 bytes of its body to nobody
  PatchRecord(collection.database_path(), Stored(1), shorter);
  // ProductIdx keeps TITLE, START and LENGTH in its entry: the same change.
  const auto tail = [](const store::ArticleRecord& r) {
    // Offset 201 is where START begins in the record, with LENGTH right behind it, 4 bytes each.
    return std::string(store::Text(r.TITLE)) +
           std::string(store::Bytes(r).data() + 201, 8);  // START, LENGTH
  };
  std::string bytes = ReadBytes(collection.database_path());
  // The search uses the old LENGTH, which the record itself no longer has after PatchRecord, so it
  // finds a copy not yet changed. Left alone, that copy would give ProductIdx another digest than
  // NumIdx, and the check would report a problem.
  const std::size_t at = bytes.find(tail(Stored(1)));
  ASSERT_NE(at, std::string::npos);
  // The 83 bytes are the 8 of START and LENGTH and 75 of TITLE; what goes in is just as long, so
  // the file keeps its layout.
  bytes.replace(at, 83, tail(shorter));
  WriteBytes(collection.database_path(), bytes);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_TRUE(report.problems.empty()) << AllProblems(report);
  // The file is now 51 + 39 = 90 bytes and the bodies cover 11 + 20 + 11 = 42, which leaves 48:
  // the 9 cut from the second body and the 39 appended.
  EXPECT_EQ(report.outside_bytes, 48);
  EXPECT_EQ(report.trailing_bytes, 39);
  const auto run = RunTool({"check", collection.dir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(": OK"), std::string::npos) << run.out;
  // Comparing the whole of stderr also shows that no problem line is printed beside the notice.
  EXPECT_EQ(run.err,
            "torvdb check: 48 bytes of the text file lie outside every body (39 of them after the "
            "last body): no search credits them; torvdb compact drops them\n");
}

// The check's walks run on threads of their own, a table each, where the
// collection passes; one table in order reads it otherwise. Either way the
// report is what one table in order finds.
TEST(CheckTest, TheThreadedCheckReportsWhatOneTableInOrderFinds) {
  struct Case {
    const char* what;
    std::function<void(TempCollection&)> change;
  };
  const Case cases[] = {
      {"sound", [](TempCollection&) {}},
      {"bytes outside every body",
       [](TempCollection& c) {
         std::ofstream(c.text_path(), std::ios::binary | std::ios::app) << "left by an add";
       }},
      {"a moved START",
       [](TempCollection& c) {
         store::ArticleRecord changed = Stored(2);
         changed.START = 5;
         PatchRecord(c.database_path(), Stored(2), changed);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempCollection collection(kArticles);
    c.change(collection);
    CheckReport threaded;
    ASSERT_TRUE(CheckCollection(collection.dir(), threaded).ok());
    store::Collection opened;
    ASSERT_TRUE(store::OpenCollection(collection.dir(), opened).ok());
    CheckReport in_order;
    ASSERT_TRUE(store::CheckOpenCollection(opened, in_order).ok());
    EXPECT_EQ(threaded.problems, in_order.problems);
    EXPECT_EQ(threaded.records, in_order.records);
    EXPECT_EQ(threaded.text_length, in_order.text_length);
    EXPECT_EQ(threaded.outside_bytes, in_order.outside_bytes);
    EXPECT_EQ(threaded.trailing_bytes, in_order.trailing_bytes);
    EXPECT_TRUE(threaded.state == in_order.state);
  }
}

TEST(CheckTest, AnEmptyBodyLeavesNoByteOutside) {
  // The empty article comes first, so its START does not lie behind the other bodies. With LENGTH
  // 0 it never enters the extents, and the other two cover all 40 bytes.
  TempCollection collection({{"5", "Empty", "P", "V", "O", ""}, kArticles[0], kArticles[1]});
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_EQ(report.outside_bytes, 0);
  EXPECT_EQ(RunTool({"check", collection.dir()}).err, "");
}

TEST(CheckTest, AMovedStartOverlapsAndBreaksStartIdxOrder) {
  TempCollection collection(kArticles);
  store::ArticleRecord changed = Stored(2);
  changed.START = 5;  // inside the first body
  PatchRecord(collection.database_path(), Stored(2), changed);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  // Q1 ends at byte 11 and the moved body begins at 5, so 1 + 11 > 5.
  EXPECT_TRUE(Mentions(report, "Q1 and Q999999: bodies overlap")) << AllProblems(report);
  // StartIdx still visits the records by their old keys, so the STARTs come as 1, 12, 5.
  EXPECT_TRUE(Mentions(report, "StartIdx is out of order")) << AllProblems(report);
  // Bytes 5 to 15 are counted once; the old place, 41 to 51, is nobody's.
  EXPECT_EQ(report.outside_bytes, 11);
  EXPECT_EQ(report.trailing_bytes, 11);
}

TEST(CheckTest, ABadNumIsNamed) {
  TempCollection collection(kArticles);
  store::ArticleRecord changed = Stored(1);
  // Copies the six characters without the closing null, filling NUM exactly. The letter and the
  // trailing blank make it no number, so the report quotes the bytes instead of writing a Q name.
  std::copy_n("  4x2 ", 6, changed.NUM.begin());
  PatchRecord(collection.database_path(), Stored(1), changed);
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_TRUE(Mentions(report, "NUM \"  4x2 \": NUM is not 1 to 6 digits")) << AllProblems(report);
}

TEST(CheckTest, DuplicateNumbersAreNamed) {
  // The third article differs from the second in all but its number, so only NUM can link them.
  // Once sorted, the two equal NUMs are neighbours and are named once.
  TempCollection collection({kArticles[0], kArticles[1], {"42", "Again", "P", "V", "O", "x\n"}});
  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_TRUE(Mentions(report, "Q42: NUM is used by more than one record")) << AllProblems(report);
}

// An index that lost a key no longer visits every record.
TEST(CheckTest, AnIncompleteIndexIsFound) {
  TempCollection collection(kArticles);
  RawWrite raw(collection.database_path());
  MDB_txn* txn = raw.txn;
  ASSERT_NE(txn, nullptr);
  MDB_dbi dbi;
  // Without MDB_CREATE a wrong name fails here instead of making an empty index.
  ASSERT_EQ(mdb_dbi_open(txn, "idx:PLIXIndex:ProductIdx", 0, &dbi), 0);
  MDB_cursor* cursor = nullptr;
  ASSERT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
  MDB_val key;
  MDB_val value;
  ASSERT_EQ(mdb_cursor_get(cursor, &key, &value, MDB_FIRST), 0);
  ASSERT_EQ(mdb_cursor_del(cursor, 0), 0);
  // The cursor is closed while its write transaction is still open; the commit would end it, and
  // closing it afterwards would touch freed memory.
  mdb_cursor_close(cursor);
  ASSERT_TRUE(raw.Commit());

  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  EXPECT_TRUE(Mentions(report, "ProductIdx has 2 records, NumIdx has 3")) << AllProblems(report);
}

// A record dropped from every index alike leaves the indexes agreeing with
// one another; only the table itself still holds it.
TEST(CheckTest, ARecordMissingFromEveryIndexIsFound) {
  TempCollection collection(kArticles);
  RawWrite raw(collection.database_path());
  MDB_txn* txn = raw.txn;
  ASSERT_NE(txn, nullptr);
  // The length is given because the literal starts with null bytes and would otherwise be read as
  // empty.
  const std::string_view second_id("\0\0\0\0\0\0\0\2", 8);  // Q42, added second
  for (const char* name :
       {"idx:PLIXIndex:NumIdx", "idx:PLIXIndex:StartIdx", "idx:PLIXIndex:ProductIdx"}) {
    MDB_dbi dbi;
    ASSERT_EQ(mdb_dbi_open(txn, name, 0, &dbi), 0) << name;
    MDB_cursor* cursor = nullptr;
    ASSERT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
    MDB_val key;
    MDB_val value;
    int deleted = 0;
    for (int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT)) {
      const std::string_view k(static_cast<const char*>(key.mv_data), key.mv_size);
      // An index key ends in the 8-byte id of its record, which is how one test finds the same
      // record in three differently sorted indexes. The size test comes first because k.size() - 8
      // would wrap round for a shorter key.
      if (k.size() >= 8 && k.substr(k.size() - 8) == second_id) {
        ASSERT_EQ(mdb_cursor_del(cursor, 0), 0);
        ++deleted;
        break;
      }
    }
    // Exactly one entry must go from each index; if one index kept its entry, they would disagree
    // and the test would no longer show what it is for.
    EXPECT_EQ(deleted, 1) << name;
    mdb_cursor_close(cursor);
  }
  ASSERT_TRUE(raw.Commit());

  CheckReport report;
  ASSERT_TRUE(CheckCollection(collection.dir(), report).ok());
  // All three indexes now count 2, so comparing them with each other finds nothing. Only the walk
  // in stored order, made before an index is selected, still meets 3.
  EXPECT_TRUE(Mentions(report, "NumIdx has 2 records, the table has 3")) << AllProblems(report);
}

TEST(CheckTest, NoCollectionIsAFailureAndCreatesNothing) {
  TempDir dir;
  CheckReport report;
  EXPECT_EQ(CheckCollection(dir.path(), report).code(), base::kNoCollection);
  const auto run = RunTool({"check", dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot open the collection in " + dir.path()), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No article collection here"), std::string::npos) << run.err;
  // A check must not leave a new database or text file behind in a directory that had none.
  EXPECT_TRUE(torvdb_testing::Entries(dir.path()).empty());
}

}  // namespace
}  // namespace torvdb
