// The store fakes against the real thing: the in-memory engine must walk,
// seek and answer exactly as libtorvisam.so does, or tests that use it
// prove nothing; the fault wrappers must fail the chosen call and no other.
#include "support/fake_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/engine.h"
#include "store/isam_library.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::EngineOp;
using testing_support::FaultyEngine;
using testing_support::FaultyTextFile;
using testing_support::MemoryEngine;
using testing_support::MemoryNamedWriter;
using testing_support::MemoryTextFile;
using testing_support::TempDir;
using testing_support::TextOp;

// Ties in every index, keys out of insertion order in each, NUM with
// leading zeros beside blanks, START at both ends of its range and shared by
// several records.
std::vector<ArticleRecord> Records() {
  // Walked by START these come out as INT_MIN, -5, 1, 1, 11, 31, 31, INT_MAX, and other tests
  // spell out parts of that order. Changing a START or the first TITLE here breaks expected values
  // further down.
  return {
      MakeRecord("42", "Printer stops", "Writer", "2.1", "Linux", 11, 20),
      MakeRecord("7", "Screen flickers", "Calc", "1.0", "Linux", 1, 10),
      MakeRecord("42", "Same key again", "Writer", "2.1", "Linux", 31, 0),
      MakeRecord("000042", "Leading zeros", "Writer", "2.1", "Linux", 31, 5),
      MakeRecord("1234", "Disk full", "Aardvark", "9", "DOS", -5, 3),
      MakeRecord("999999", "Last number", "Writer", "10", "Linux", INT_MIN, 0),
      MakeRecord("8", "Top start", "Zebra", "", "", INT_MAX, 1),
      MakeRecord("8", "Same again", "Calc", "1.0", "Linux", 1, 0),
  };
}

// Writes `records` straight through the engine's writer (the builder would
// set START and LENGTH itself), with the three indexes unless told not to.
void WriteTable(const std::string& database, const std::vector<ArticleRecord>& records) {
  // The ASSERT macros return from this function only, so it must stay void and callers wrap it in
  // ASSERT_NO_FATAL_FAILURE; without the wrapper a test would run on against a half-written file.
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* w = nullptr;
  ASSERT_EQ(api->create_database(database.c_str(), "PLIXIndex", d.data(), d.size(), 0, &w), 0)
      << api->last_error();
  // Records go in one by one in list order, so insertion order on disk matches the order handed to
  // the in-memory engine, which the walk without an index depends on.
  for (const ArticleRecord& r : records) ASSERT_EQ(api->insert(w, &r, sizeof r), 0);
  ASSERT_EQ(api->create_index(w, "ProductIdx", "PRODUCT,VER,OS,NUM"), 0);
  ASSERT_EQ(api->create_index(w, "StartIdx", "START"), 0);
  ASSERT_EQ(api->create_index(w, "NumIdx", "NUM"), 0);
  ASSERT_EQ(api->commit(w), 0) << api->last_error();
}

// Everything a caller can see of an engine without moving it: both tests,
// the retrieved record and the peeked title, each with its code.
std::string Observe(Engine& e, int title_column) {
  // Each result is written as code and value. The flag is set back to false before the second
  // test, so a call that fails without setting it cannot show the answer of the first.
  std::string seen;
  bool flag = false;
  base::Status s = e.EndOfTable(flag);
  seen += "end:" + std::to_string(s.code()) + "/" + std::to_string(flag);
  flag = false;
  s = e.BeforeFirst(flag);
  seen += " before:" + std::to_string(s.code()) + "/" + std::to_string(flag);
  ArticleRecord r{};
  s = e.Retrieve(Bytes(r));
  seen += " retrieve:" + std::to_string(s.code());
  // Contents are added only on success; after a failure just the code is compared. NUM, the start
  // of TITLE and START together tell apart records that share a key, such as "Printer stops" and
  // "Same key again".
  if (s.ok()) {
    seen += "/" + std::string(Text(r.NUM)) + "|" + std::string(Text(r.TITLE)).substr(0, 16) + "|" +
            std::to_string(r.START);
  }
  std::string_view title;
  s = e.PeekColumn(title_column, title);
  seen += " peek:" + std::to_string(s.code());
  if (s.ok()) seen += "/" + std::string(title.substr(0, 16));
  return seen;
}

// One operation, run on both; its name and code go into the record.
struct Step {
  std::string name;
  // Called twice for each step, first on the real engine and then on the fake, so it must keep no
  // state of its own between calls.
  std::function<base::Status(Engine&)> run;
};

std::vector<Step> Script() {
  std::vector<Step> steps;
  // The steps run after Script has returned, so the lambdas passed in capture their loop variables
  // by value; a reference capture there would dangle.
  auto add = [&](std::string name, std::function<base::Status(Engine&)> run) {
    steps.push_back({std::move(name), std::move(run)});
  };
  // Insertion order first, where no seek works yet.
  add("MoveNext", [](Engine& e) { return e.MoveNext(); });
  add("MoveNext", [](Engine& e) { return e.MoveNext(); });
  add("SeekGreater 0", [](Engine& e) { return e.SeekGreater(0); });
  add("SeekEqual 42", [](Engine& e) { return e.SeekEqual("    42"); });
  // Three steps back against two forward, to push the walk against the front of the table while no
  // index is selected.
  add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
  add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
  add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
  add("SelectIndex NoSuchIdx", [](Engine& e) { return e.SelectIndex("NoSuchIdx"); });
  for (std::string_view index : {kProductIdx, kStartIdx, kNumIdx}) {
    const std::string i(index);
    add("SelectIndex " + i, [index](Engine& e) { return e.SelectIndex(index); });
    // A step back right after the selection, before any step forward, tests the position that
    // SelectIndex itself leaves.
    add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
    // Ten steps over eight records cannot all land on a record, so the walk must reach the end and
    // be pushed on from there. The ten steps back do the same at the front, and MoveFirst then has
    // to recover from that edge.
    for (int n = 0; n < 10; ++n) add("MoveNext", [](Engine& e) { return e.MoveNext(); });
    for (int n = 0; n < 10; ++n) add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
    add("MoveFirst", [](Engine& e) { return e.MoveFirst(); });
  }
  add("SelectIndex NumIdx", [](Engine& e) { return e.SelectIndex(kNumIdx); });
  // "    42" and "000042" are the same number but different text, and each has its own records. "
  // 43" and "     1" match nothing, "42" lacks the padding, and "9999999" is one character longer
  // than the six of the padded keys.
  for (std::string key : {"    42", "000042", "     8", "    43", "     1", "999999", "42", "",
                          "9999999", "  1234"}) {
    add("SeekEqual '" + key + "'", [key](Engine& e) { return e.SeekEqual(key); });
    add("MoveNext", [](Engine& e) { return e.MoveNext(); });
    // The seek is repeated because MoveNext has left the match; MovePrevious must start from the
    // match too. With "    42" in two records, the neighbours on both sides show which of the two
    // the seek chose.
    add("SeekEqual '" + key + "'", [key](Engine& e) { return e.SeekEqual(key); });
    add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
  }
  // An integer seek while the text index on NUM is selected. The text seek under StartIdx further
  // down is the opposite mismatch; both engines must answer each with the same code.
  add("SeekGreater 5", [](Engine& e) { return e.SeekGreater(5); });
  add("SelectIndex ProductIdx", [](Engine& e) { return e.SelectIndex(kProductIdx); });
  // The index spans four columns but these keys give only the first. "Writer " adds a trailing
  // blank, "Wr" is a mere prefix, and "Zz" sorts after "Zebra", the highest product in the table.
  for (std::string key : {"Writer", "Calc", "Aardvark", "Writer ", "Wr", "Zz"}) {
    add("SeekEqual '" + key + "'", [key](Engine& e) { return e.SeekEqual(key); });
    add("MoveNext", [](Engine& e) { return e.MoveNext(); });
  }
  add("SelectIndex StartIdx", [](Engine& e) { return e.SelectIndex(kStartIdx); });
  add("SeekEqual", [](Engine& e) { return e.SeekEqual("    42"); });
  // The keys sit on and beside the stored values: 10 and 11 around START 11, then 30, 31 and 32
  // around the pair at 31. INT_MAX is the highest START and also the highest key, where a seek
  // done by adding one to the key would overflow.
  for (int32_t key : {INT_MIN, -6, -5, 0, 1, 10, 11, 30, 31, 32, INT_MAX - 1, INT_MAX}) {
    const std::string k = std::to_string(key);
    add("SeekGreater " + k, [key](Engine& e) { return e.SeekGreater(key); });
    add("MovePrevious", [](Engine& e) { return e.MovePrevious(); });
    add("SeekGreater " + k, [key](Engine& e) { return e.SeekGreater(key); });
    add("MoveNext", [](Engine& e) { return e.MoveNext(); });
  }
  // Puts the walk on a record where the table has one, so that the answers to the short buffers
  // below turn on their size and not on a missing current record.
  add("MoveFirst", [](Engine& e) { return e.MoveFirst(); });
  add("Retrieve 208 bytes", [](Engine& e) {
    std::vector<char> shorter(kRecordLength - 1);
    return e.Retrieve(shorter);
  });
  add("Retrieve 0 bytes", [](Engine& e) { return e.Retrieve({}); });
  // "title" and "num" are in lower case, while ExpectAgreement binds "TITLE", so both engines must
  // treat letter case alike. "NOSUCH" tests the refusal.
  for (std::string_view name : {"title", "NOSUCH", "START", "num"}) {
    add("BindColumn " + std::string(name), [name](Engine& e) {
      int column = -1;
      const base::Status s = e.BindColumn(name, column);
      // Only codes are compared after a step, so the column number travels inside one: column 2
      // comes back as 1002. Without the offset column 0 would look like plain success.
      return s.ok() ? base::Status(1000 + column) : s;  // the number given, as a code
    });
  }
  // Compares only the codes for numbers below, among and far above those that binding may have
  // given; the text is dropped here, and Observe compares the title's text after the step.
  for (int column : {-1, 1, 2, 3, 99}) {
    add("PeekColumn " + std::to_string(column), [column](Engine& e) {
      std::string_view text;
      return e.PeekColumn(column, text);
    });
  }
  return steps;
}

// Runs `steps` on both engines, opened on `database` and `table`, and
// compares every code and every observation after each step; an open that
// fails must fail alike, and so must everything after it.
void ExpectAgreement(const std::string& database, std::string_view table,
                     const std::vector<ArticleRecord>& records, const std::vector<Step>& steps) {
  // The fake gets its rows from `records` and the real engine from the file, so the caller must
  // have written the same rows in the same order. Otherwise the comparison fails for reasons that
  // have nothing to do with the fake.
  auto real = MakeLoadedEngine();
  MemoryEngine fake(records);
  const std::vector<uint8_t> d = ArticleDescription();
  const base::Status real_open = real->OpenTable(database, table, d);
  const base::Status fake_open = fake.OpenTable(database, table, d);
  // Compares the two results without asking for success, because the missing-table test comes
  // through here with opens that must fail on both sides.
  ASSERT_EQ(real_open.code(), fake_open.code()) << real_open << " / " << fake_open;
  ASSERT_EQ(real_open.Message(), fake_open.Message());
  int real_title = -1, fake_title = -1;
  ASSERT_EQ(real->BindColumn("TITLE", real_title).code(),
            fake.BindColumn("TITLE", fake_title).code());
  // The numbers themselves must match, not just the text behind them, since Script peeks at
  // columns by literal number.
  ASSERT_EQ(real_title, fake_title);
  ASSERT_EQ(Observe(*real, real_title), Observe(fake, fake_title)) << "after the open";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const int real_code = step.run(*real).code();
    const int fake_code = step.run(fake).code();
    // Stops at the first difference: after it the two walks may stand on different records, and
    // later mismatches would only repeat the first.
    ASSERT_EQ(real_code, fake_code) << "step " << i << ": " << step.name;
    ASSERT_EQ(Observe(*real, real_title), Observe(fake, fake_title))
        << "after step " << i << ": " << step.name;
  }
  real->Close();
  fake.Close();
  // A closed engine must still answer with a code, and the same one on both sides.
  EXPECT_EQ(real->MoveFirst().code(), fake.MoveFirst().code()) << "after the close";
}

TEST(MemoryEngineTest, AgreesWithTheRealEngineOnEveryOperation) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteTable(database, Records()));
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement(database, kArticleTable, Records(), Script()));
}

TEST(MemoryEngineTest, AgreesOnAnEmptyTableAndOnAMissingOne) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteTable(database, {}));
  // With no records the front and the end meet, so the same script now tests each move and seek at
  // an edge.
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement(database, kArticleTable, {}, Script()));
  // A table the database lacks: the open fails, and every later operation
  // with it.
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement(database, "Other", Records(), Script()));
}

// Operations drawn at random, a fixed seed: the orders of moves and seeks
// no script thinks of.
TEST(MemoryEngineTest, AgreesOnARandomWalk) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteTable(database, Records()));
  // The standard fixes the output of mt19937 for a given seed, and the draws are reduced with %
  // rather than a library distribution, whose results differ between implementations. A failing
  // step number therefore means the same step on each run.
  std::mt19937 random(12);
  // Holds keys that are present, shared and absent, and one that is all blanks.
  const std::vector<std::string> num_keys = {"    42", "000042", "     7", "     8", "    43",
                                             "999999", "  1234", "     0", "      "};
  const std::vector<int32_t> start_keys = {INT_MIN, -6, -5, -1, 0, 1, 2, 11, 30, 31, INT_MAX};
  const std::string_view indexes[] = {kProductIdx, kStartIdx, kNumIdx};
  std::vector<Step> steps;
  for (int n = 0; n < 3000; ++n) {
    // Four of the eight outcomes are single moves, so the walk can travel some way between seeks
    // and selections. Seeks are drawn without regard to the selected index, so many meet an index
    // of the wrong type, and the first steps may run before any selection.
    switch (random() % 8) {
      case 0: {
        const std::string_view index = indexes[random() % 3];
        steps.push_back({"SelectIndex " + std::string(index),
                         [index](Engine& e) { return e.SelectIndex(index); }});
        break;
      }
      case 1:
        steps.push_back({"MoveFirst", [](Engine& e) { return e.MoveFirst(); }});
        break;
      case 2:
      case 3:
        steps.push_back({"MoveNext", [](Engine& e) { return e.MoveNext(); }});
        break;
      case 4:
      case 5:
        steps.push_back({"MovePrevious", [](Engine& e) { return e.MovePrevious(); }});
        break;
      case 6: {
        const std::string key = num_keys[random() % num_keys.size()];
        steps.push_back({"SeekEqual '" + key + "'", [key](Engine& e) { return e.SeekEqual(key); }});
        break;
      }
      case 7: {
        const int32_t key = start_keys[random() % start_keys.size()];
        steps.push_back({"SeekGreater " + std::to_string(key),
                         [key](Engine& e) { return e.SeekGreater(key); }});
        break;
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectAgreement(database, kArticleTable, Records(), steps));
}

// The named databases: the same puts, deletes and drops through the real
// writer and through MemoryNamedWriter, then the same lookups and seeks
// (at, after and between keys, past the last, of a missing database, with
// names and keys out of bounds) answer alike, before the open too.
TEST(MemoryEngineTest, AgreesOnNamedDatabases) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteTable(database, Records()));
  // One function makes the changes through either writer, so the two sides cannot drift apart when
  // a key is added.
  const auto change = [](NamedWriter& w) {
    // The keys go in out of order, with "\x01" and "\xff" at the two ends of byte order; comparing
    // them as signed characters would put "\xff" first.
    for (const char* key : {"b", "a", "ab", "\xff", "\x01", "zz", "gone"}) {
      EXPECT_TRUE(w.PutNamed("sources", key, std::string("value of ") + key).ok());
    }
    EXPECT_TRUE(w.PutNamed("sources", "a", "replaced").ok());
    EXPECT_TRUE(w.PutNamed("dropped", "k", "v").ok());
    bool deleted = false;
    EXPECT_TRUE(w.DeleteNamed("sources", "gone", deleted).ok());
    EXPECT_TRUE(w.DropNamed("dropped").ok());
    // The two refusals carry different codes: an empty database name gives kInvalidName, an empty
    // key gives kTypeMismatch.
    EXPECT_EQ(w.PutNamed("", "k", "v").code(), base::kInvalidName);
    EXPECT_EQ(w.DeleteNamed("sources", "", deleted).code(), base::kTypeMismatch);
  };
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* handle = nullptr;
  ASSERT_EQ(api->open_database(database.c_str(), "PLIXIndex", d.data(), d.size(), &handle), 0);
  // The temporary writer lives until the end of this statement, which covers the whole call. The
  // commit then goes through the handle, before the real engine opens the file.
  change(*internal::MakeNamedWriter(*api, handle));
  ASSERT_EQ(api->commit(handle), 0) << api->last_error();
  MemoryEngine fake(Records());
  // Writes go into `fake` itself, with no commit, and before its table is opened; the lookups
  // after the open must still find them.
  MemoryNamedWriter fake_writer(fake);
  change(fake_writer);

  auto real = MakeLoadedEngine();
  const auto observe = [](Engine& e) {
    std::string seen;
    for (const std::string db : {"sources", "dropped", "missing", ""}) {
      // "aa" falls between "a" and "ab", "gone" was deleted, and seeking after "\xff" runs past
      // the last key. The vector type is spelled out because a bare list mixing literals with a
      // std::string would not compile in a range for.
      for (const std::string& key : std::vector<std::string>{"", "a", "aa", "ab", "gone", "\xff", "zzz", std::string(512, 'k')}) {
        std::string_view value;
        bool found = false;
        base::Status s = e.GetNamed(db, key, value, found);
        seen += db + "/" + key.substr(0, 8) + " get:" + std::to_string(s.code()) + "/" +
                std::to_string(found) + "=" + std::string(value);
        for (const bool after : {false, true}) {
          // A fresh entry for each seek, so one that finds nothing cannot show the key and value
          // of the seek before it.
          NamedEntry entry;
          s = e.SeekNamed(db, key, after, entry, found);
          seen += " seek" + std::to_string(after) + ":" + std::to_string(s.code()) + "/" +
                  std::to_string(found) + "=" + std::string(entry.key) + ":" + std::string(entry.value);
        }
        seen += "\n";
      }
    }
    return seen;
  };
  EXPECT_EQ(observe(*real), observe(fake)) << "before the open";
  ASSERT_TRUE(real->OpenTable(database, kArticleTable, ArticleDescription()).ok());
  ASSERT_TRUE(fake.OpenTable(database, kArticleTable, ArticleDescription()).ok());
  const std::string seen = observe(*real);
  EXPECT_EQ(seen, observe(fake));
  // Two engines that both found nothing would also agree. This requires a real hit: code 0, found
  // 1, and the value of the second put to "a" rather than the first.
  EXPECT_NE(seen.find("sources/a get:0/1=replaced"), std::string::npos) << seen;
}

TEST(MemoryEngineTest, RefusesWhatItCannotPlay) {
  MemoryEngine e(Records());
  EXPECT_EQ(e.MoveFirst().code(), base::kBadFileNameOrNumber) << "before the open";
  const std::vector<uint8_t> num_only = {1, 0, 0x0C, 6, 0, 'N', 'U', 'M', 0};
  // A description other than ArticleDescription() is refused here. The open that follows uses the
  // same object and must succeed, so a refused open may not leave the engine unusable.
  EXPECT_EQ(e.OpenTable("torvdb.mdb", kArticleTable, num_only).code(), base::kInvalidColumn);
  ASSERT_TRUE(e.OpenTable("torvdb.mdb", kArticleTable, ArticleDescription()).ok());
  EXPECT_EQ(e.database(), "torvdb.mdb");
}

TEST(MemoryEngineTest, PeekedTextIsSpoiledByTheNextMove) {
  MemoryEngine e(Records());
  ASSERT_TRUE(e.OpenTable("torvdb.mdb", kArticleTable, ArticleDescription()).ok());
  int title = -1;
  ASSERT_TRUE(e.BindColumn("TITLE", title).ok());
  // No index is selected, so the first record is the first of the list, "Printer stops", and the
  // next is "Screen flickers".
  ASSERT_TRUE(e.MoveFirst().ok());
  std::string_view text;
  ASSERT_TRUE(e.PeekColumn(title, text).ok());
  EXPECT_TRUE(text.starts_with("Printer stops"));
  ASSERT_TRUE(e.MoveNext().ok());
  // Reads the old view on purpose: the fake must have changed the bytes behind it, so that code
  // holding a peeked title across a move gets wrong text in its tests instead of passing by luck.
  EXPECT_FALSE(text.starts_with("Printer stops")) << "held past the move";
}

TEST(MemoryTextFileTest, ReadsAsTheRealFileDoes) {
  TempDir dir;
  const std::string bytes = "0123456789";
  std::unique_ptr<TextFile> real;
  // Opened before the bytes are written, so the open must succeed without them, and the reads
  // below must see what is stored afterwards.
  ASSERT_TRUE(OpenTextFile(dir.File("t.dat"), real).ok());
  {
    FILE* f = fopen(dir.File("t.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the stdio buffer; until then the real file could still look empty to the
    // reads.
    fclose(f);
  }
  // Given the same path as the real file because the messages are compared too, not only the
  // codes.
  MemoryTextFile fake(bytes, dir.File("t.dat"));
  struct Case {
    int64_t position;
    std::size_t size;
  } cases[] = {{1, 10}, {1, 0}, {5, 3}, {8, 6}, {10, 1}, {11, 4}, {400, 2}, {0, 0}, {-3, 2}};
  // Positions count from 1. {8, 6} asks for six bytes where only "789" remain, {10, 1} is the last
  // byte, {11, 4} starts just past it, and 0 and -3 lie before the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.size));
    // The '?' fill shows which bytes a short or refused read left alone, so both files must also
    // agree on what they do not write.
    std::string from_real(c.size, '?'), from_fake(c.size, '?');
    const base::Status r = real->Read(c.position, from_real);
    const base::Status f = fake.Read(c.position, from_fake);
    EXPECT_EQ(r.code(), f.code());
    EXPECT_EQ(r.Message(), f.Message());
    EXPECT_EQ(from_real, from_fake);
  }
  int64_t real_length = 0, fake_length = 0;
  ASSERT_TRUE(real->Length(real_length).ok());
  ASSERT_TRUE(fake.Length(fake_length).ok());
  EXPECT_EQ(real_length, fake_length);
  std::string_view real_view, fake_view;
  ASSERT_TRUE(real->View(real_view).ok());
  ASSERT_TRUE(fake.View(fake_view).ok());
  EXPECT_EQ(real_view, fake_view);
}

// The fifth MoveNext of a real walk fails and reaches nothing; the calls
// before and after it go through.
TEST(FaultyEngineTest, FailsExactlyTheChosenCallOfTheRealEngine) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteTable(database, Records()));
  FaultyEngine e(MakeLoadedEngine());
  ASSERT_TRUE(e.OpenTable(database, kArticleTable, ArticleDescription()).ok());
  ASSERT_TRUE(e.SelectIndex(kStartIdx).ok());
  // Armed after the open and the selection; the first MoveNext after SelectIndex lands on the
  // first record, INT_MIN.
  e.FailNth(EngineOp::kMoveNext, 5, base::kDeviceIoError);
  std::vector<int> codes;
  std::vector<int32_t> starts;
  for (int n = 0; n < 7; ++n) {
    codes.push_back(e.MoveNext().code());
    ArticleRecord r{};
    // Retrieve must work even after the failed move, which is how the test sees where the walk
    // stands.
    ASSERT_TRUE(e.Retrieve(Bytes(r)).ok());
    starts.push_back(r.START);
  }
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0, base::kDeviceIoError, 0, 0}));
  // The failed move stayed where the fourth left the walk.
  EXPECT_EQ(starts, (std::vector<int32_t>{INT_MIN, -5, 1, 1, 1, 11, 31}));
  // The failed call is counted as well: six moves got through and one was refused.
  EXPECT_EQ(e.calls(EngineOp::kMoveNext), 7);
  EXPECT_EQ(e.failures(), 1);

  const base::Status failed = [&] {
    // Seven Retrieve calls have already been made and the very next one must fail, so the count
    // starts when the fault is set, not when the engine is made.
    e.FailNth(EngineOp::kRetrieve, 1, base::kDatabaseNeedsRepair, /*sticky=*/true);
    ArticleRecord r{};
    return e.Retrieve(Bytes(r));
  }();
  EXPECT_EQ(failed.code(), base::kDatabaseNeedsRepair);
  // The detail must name the operation, so that a planted failure can be traced from the status
  // alone.
  EXPECT_NE(failed.detail().find("Retrieve"), std::string::npos) << failed;
  // A fault that is not sticky would let this second call through, as MoveNext went through after
  // its fifth call.
  ArticleRecord r{};
  EXPECT_EQ(e.Retrieve(Bytes(r)).code(), base::kDatabaseNeedsRepair) << "sticky";
}

TEST(FaultyTextFileTest, FailsTheChosenRead) {
  FaultyTextFile f(std::make_unique<MemoryTextFile>("abcdef"));
  f.FailNth(TextOp::kRead, 2, base::kDeviceIoError);
  std::string buffer(2, '?');
  EXPECT_TRUE(f.Read(1, buffer).ok());
  EXPECT_EQ(f.Read(3, buffer).code(), base::kDeviceIoError);
  // "ab" is left from the first read; "cd" here would mean the refused call had reached the file
  // underneath.
  EXPECT_EQ(buffer, "ab") << "a failed read reached nothing";
  EXPECT_TRUE(f.Read(5, buffer).ok());
  EXPECT_EQ(buffer, "ef");
  // A fault on another operation, set after the first has fired; each operation is chosen and
  // counted by its own TextOp.
  f.FailNth(TextOp::kView, 1, base::kOutOfMemory);
  std::string_view view;
  EXPECT_EQ(f.View(view).code(), base::kOutOfMemory);
  // Two reads that went through and the refused one; the View call does not add to the count.
  EXPECT_EQ(f.calls(TextOp::kRead), 3);
}

}  // namespace
}  // namespace store
