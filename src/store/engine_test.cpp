// The engine table on real databases: the loaded engine over libtorvisam.so,
// collections built by the real builder in temporary directories.
#include "store/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "store/collection.h"
#include "store/isam_library.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;

std::unique_ptr<Engine> OpenArticles(const std::string& database) {
  auto engine = MakeLoadedEngine();
  const base::Status status = engine->OpenTable(database, kArticleTable, ArticleDescription());
  EXPECT_TRUE(status.ok()) << status;
  return engine;
}

bool AtEnd(Engine& e) {
  bool at_end = false;
  EXPECT_TRUE(e.EndOfTable(at_end).ok());
  return at_end;
}

bool AtBeforeFirst(Engine& e) {
  bool before_first = false;
  EXPECT_TRUE(e.BeforeFirst(before_first).ok());
  return before_first;
}

// The trimmed NUM of the current record, or "(code)" when retrieve fails.
std::string Current(Engine& e) {
  ArticleRecord r{};
  const base::Status status = e.Retrieve(Bytes(r));
  if (!status.ok()) return "(" + std::to_string(status.code()) + ")";
  std::string num(Text(r.NUM));
  return num.substr(num.find_first_not_of(' '));
}

// NUMs in the order move first / move next visits them along `index`.
std::vector<std::string> Walk(Engine& e, std::string_view index) {
  std::vector<std::string> seen;
  EXPECT_TRUE(e.SelectIndex(index).ok());
  EXPECT_TRUE(e.MoveFirst().ok());
  while (!AtEnd(e)) {
    seen.push_back(Current(e));
    EXPECT_TRUE(e.MoveNext().ok());
  }
  return seen;
}

const std::string kNoCurrent = "(" + std::to_string(base::kNoCurrentRecord) + ")";

// Three articles, bodies of 10, 20 and 5 bytes: START 1, 11, 31.
std::vector<FixtureArticle> ThreeArticles() {
  return {
      {"42", "Printer stops", "Writer", "2.1", "Linux", std::string(10, 'a')},
      {"7", "Screen flickers", "Calc", "1.0", "Linux", std::string(20, 'b')},
      {"1234", "Disk full", "Writer", "1.0", "Linux", std::string(5, 'c')},
  };
}

// Every file of `dir` with its bytes, to compare before and after.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// A reader's open of something that is not there fails and writes nothing:
// the engine's own code at the C API, the collection's at the Engine, the
// directory byte for byte as it was, no file made (not even LMDB's lock
// file, which only a successful read leaves, as every read does).
TEST(EngineTest, OpenOfWhatIsMissingFailsAndWritesNothing) {
  struct Case {
    const char* name;
    void (*prepare)(const std::string& dir);
    const char* table;
    int engine_code;  // what open_table returns
    int code;         // what Engine::OpenTable returns
  };
  const auto collection = [](const std::string& dir) {
    ASSERT_TRUE(testing_support::BuildCollection(dir, ThreeArticles()));
    // A reader before us has left the lock file; the failed open must add
    // nothing to that.
    OpenArticles(dir + "/torvdb.mdb");
  };
  const Case kCases[] = {
      {"no database file", [](const std::string&) {}, "PLIXIndex", base::kFileNotFound,
       base::kNoCollection},
      {"empty database file",
       [](const std::string& dir) { std::ofstream(dir + "/torvdb.mdb").close(); }, "PLIXIndex",
       base::kDatabaseNeedsRepair, base::kDatabaseNeedsRepair},
      {"no such table", collection, "Other", base::kTableNotFound, base::kTableNotFound},
  };
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam("", api).ok());
  const auto description = ArticleDescription();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    const std::string database = dir.File("torvdb.mdb");
    const auto before = Snapshot(dir.path());

    TorvIsamTable* table = nullptr;
    EXPECT_EQ(
        api->open_table(database.c_str(), c.table, description.data(), description.size(), &table),
        c.engine_code);
    EXPECT_EQ(table, nullptr);
    auto e = MakeLoadedEngine();
    const base::Status open = e->OpenTable(database, c.table, description);
    EXPECT_EQ(open.code(), c.code) << open;
    EXPECT_EQ(e->MoveFirst().code(), c.code) << "later operations meet the open's failure";
    e->Close();

    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// The words say what is missing, where, and how to make a collection.
TEST(EngineTest, MissingCollectionSaysWhereAndHowToMakeOne) {
  TempDir dir;
  auto e = MakeLoadedEngine();
  const base::Status open = OpenArticleTable(*e, dir.path());
  EXPECT_EQ(open.Message(), "No article collection here (torvdb.mdb not found in " + dir.path() +
                                "; make one with: torvdb build --out " + dir.path() +
                                " SOURCE...)");

  TempCollection c(ThreeArticles());
  auto other = MakeLoadedEngine();
  const base::Status no_table = other->OpenTable(c.database_path(), "Other", ArticleDescription());
  EXPECT_EQ(no_table.code(), base::kTableNotFound);
  EXPECT_NE(no_table.detail().find(c.database_path() + " holds no table Other"), std::string::npos)
      << no_table;
  EXPECT_NE(no_table.detail().find("torvdb build --out " + c.dir()), std::string::npos) << no_table;
  auto articles = MakeLoadedEngine();
  ASSERT_TRUE(OpenArticleTable(*articles, c.dir()).ok());
  EXPECT_EQ(Walk(*articles, kNumIdx).size(), 3u);
}

TEST(EngineTest, EmptyTableWithIndexes) {
  TempCollection c({});
  auto e = OpenArticles(c.database_path());
  ASSERT_TRUE(e->SelectIndex(kStartIdx).ok());
  EXPECT_TRUE(AtEnd(*e));
  EXPECT_TRUE(AtBeforeFirst(*e));
  ASSERT_TRUE(e->MoveFirst().ok());
  EXPECT_TRUE(AtEnd(*e));
  EXPECT_FALSE(AtBeforeFirst(*e));
  ASSERT_TRUE(e->MovePrevious().ok()) << "from past the end of nothing";
  EXPECT_TRUE(AtBeforeFirst(*e));
  EXPECT_EQ(Current(*e), kNoCurrent);
  ASSERT_TRUE(e->SeekGreater(0).ok());
  EXPECT_TRUE(AtEnd(*e));
  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(e->SeekEqual("    42").ok());
  EXPECT_EQ(Current(*e), kNoCurrent);
}

TEST(EngineTest, MovesAlongAnIndex) {
  TempCollection c(ThreeArticles());
  auto e = OpenArticles(c.database_path());
  ASSERT_TRUE(e->SelectIndex(kStartIdx).ok());
  EXPECT_TRUE(AtBeforeFirst(*e)) << "a selected index starts before its first record";
  EXPECT_FALSE(AtEnd(*e));
  EXPECT_EQ(Current(*e), kNoCurrent);

  ASSERT_TRUE(e->MoveNext().ok());
  EXPECT_EQ(Current(*e), "42") << "move next from before the first";
  ASSERT_TRUE(e->MoveNext().ok());
  ASSERT_TRUE(e->MoveNext().ok());
  EXPECT_EQ(Current(*e), "1234");
  ASSERT_TRUE(e->MoveNext().ok()) << "past the last record is no error";
  EXPECT_TRUE(AtEnd(*e));
  EXPECT_EQ(Current(*e), kNoCurrent);
  ASSERT_TRUE(e->MoveNext().ok());
  EXPECT_TRUE(AtEnd(*e)) << "stays past the end";

  ASSERT_TRUE(e->MovePrevious().ok());
  EXPECT_FALSE(AtEnd(*e));
  EXPECT_EQ(Current(*e), "1234") << "move previous from past the end: the last record";
  ASSERT_TRUE(e->MovePrevious().ok());
  ASSERT_TRUE(e->MovePrevious().ok());
  EXPECT_EQ(Current(*e), "42");
  EXPECT_FALSE(AtBeforeFirst(*e)) << "on the first record is not before it";
  ASSERT_TRUE(e->MovePrevious().ok());
  EXPECT_TRUE(AtBeforeFirst(*e));
  EXPECT_EQ(Current(*e), kNoCurrent);
  ASSERT_TRUE(e->MovePrevious().ok());
  EXPECT_TRUE(AtBeforeFirst(*e));
  ASSERT_TRUE(e->MoveFirst().ok());
  EXPECT_EQ(Current(*e), "42");
}

TEST(EngineTest, IndexOrders) {
  TempCollection c({
      {"5", "t", "Writer", "2.0", "Linux", "x"},
      {"3", "t", "Calc", "9.0", "Linux", "x"},
      {"9", "t", "Writer", "1.0", "Unix", "x"},
      {"1", "t", "Writer", "1.0", "Linux", "x"},
      {"10", "t", "Writer", "1.0", "Linux", "x"},
      {"000042", "t", "Calc", "9.0", "Linux", "x"},
  });
  auto e = OpenArticles(c.database_path());
  // PRODUCT, then VER, OS, then NUM as stored ("     1" < "    10").
  EXPECT_EQ(Walk(*e, kProductIdx), (std::vector<std::string>{"3", "000042", "1", "10", "9", "5"}));
  // NUM as stored: leading blanks sort before digits.
  EXPECT_EQ(Walk(*e, kNumIdx), (std::vector<std::string>{"1", "3", "5", "9", "10", "000042"}));
  EXPECT_EQ(Walk(*e, kStartIdx), (std::vector<std::string>{"5", "3", "9", "1", "10", "000042"}));
}

TEST(EngineTest, EqualKeysKeepInsertionOrder) {
  TempCollection c({
      {"8", "first", "Same", "1", "X", "a"},
      {"8", "second", "Same", "1", "X", "b"},
      {"2", "other", "Same", "1", "X", "c"},
      {"8", "third", "Same", "1", "X", "d"},
  });
  auto e = OpenArticles(c.database_path());
  std::vector<std::string> titles;
  ASSERT_TRUE(e->SelectIndex(kProductIdx).ok());
  ASSERT_TRUE(e->MoveFirst().ok());
  while (!AtEnd(*e)) {
    ArticleRecord r{};
    ASSERT_TRUE(e->Retrieve(Bytes(r)).ok());
    titles.push_back(base::Trim(Text(r.TITLE)));
    ASSERT_TRUE(e->MoveNext().ok());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"other", "first", "second", "third"}));

  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(e->SeekEqual(NumKey("8")).ok());
  ArticleRecord r{};
  ASSERT_TRUE(e->Retrieve(Bytes(r)).ok());
  EXPECT_EQ(base::Trim(Text(r.TITLE)), "first") << "a seek lands on the first of equal keys";
}

TEST(EngineTest, SeekEqualHitsAndMisses) {
  TempCollection c({
      {"10", "t", "P", "V", "O", "x"},
      {"000042", "t", "P", "V", "O", "x"},
      {"42", "t", "P", "V", "O", "x"},
      {"900", "t", "P", "V", "O", "x"},
  });
  auto e = OpenArticles(c.database_path());
  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());

  struct Case {
    std::string key;
    std::string current;  // after the seek
    std::string next;     // after a move next from there
    bool at_end;
  } cases[] = {
      {"    42", "42", "900", false},
      {"000042", "000042", "(past end)", false},
      {"    10", "10", "42", false},
      {"    43", kNoCurrent, "900", false},        // a miss between records
      {"     1", kNoCurrent, "10", false},         // a miss before the first
      {"999999", kNoCurrent, "(past end)", true},  // a miss past the last
      {"42", kNoCurrent, "(past end)", true},      // "42    " is not "    42"
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("key \"" + k.key + "\"");
    ASSERT_TRUE(e->SeekEqual(k.key).ok());
    EXPECT_EQ(Current(*e), k.current);
    EXPECT_EQ(AtEnd(*e), k.at_end);
    EXPECT_FALSE(AtBeforeFirst(*e));
    ASSERT_TRUE(e->MoveNext().ok());
    EXPECT_EQ(AtEnd(*e) ? "(past end)" : Current(*e), k.next);
  }

  ASSERT_TRUE(e->SeekEqual("    43").ok());
  ASSERT_TRUE(e->MovePrevious().ok());
  EXPECT_EQ(Current(*e), "42") << "move previous from a miss: the record before it";
  EXPECT_EQ(e->SeekEqual("1234567").code(), base::kTypeMismatch) << "longer than NUM";
  ASSERT_TRUE(e->SelectIndex(kStartIdx).ok());
  EXPECT_EQ(e->SeekEqual("    42").code(), base::kTypeMismatch) << "a text key on START";
  EXPECT_EQ(e->SelectIndex("NoSuchIdx").code(), base::kIndexNotFound);
}

TEST(EngineTest, SeekGreaterThenMovePrevious) {
  TempCollection c(ThreeArticles());  // START 1, 11, 31; the file has 35 bytes
  auto e = OpenArticles(c.database_path());
  ASSERT_TRUE(e->SelectIndex(kStartIdx).ok());
  struct Case {
    int32_t key;
    std::string landed;    // the record the seek makes current
    std::string previous;  // after a move previous from there
  } cases[] = {
      {0, "42", "(before first)"},
      {1, "7", "42"},
      {10, "7", "42"},
      {11, "1234", "7"},
      {30, "1234", "7"},
      {31, "(past end)", "1234"},
      {INT_MAX, "(past end)", "1234"},
      {INT_MIN, "42", "(before first)"},
      {-1, "42", "(before first)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("key " + std::to_string(k.key));
    ASSERT_TRUE(e->SeekGreater(k.key).ok());
    EXPECT_EQ(AtEnd(*e) ? "(past end)" : Current(*e), k.landed);
    ASSERT_TRUE(e->MovePrevious().ok());
    EXPECT_EQ(AtBeforeFirst(*e) ? "(before first)" : Current(*e), k.previous);
  }
  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  EXPECT_EQ(e->SeekGreater(5).code(), base::kTypeMismatch) << "an integer key on NUM";
}

TEST(EngineTest, RetrieveFillsTheRecordAndChecksTheBuffer) {
  TempCollection c(ThreeArticles());
  auto e = OpenArticles(c.database_path());
  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  ArticleRecord r{};
  EXPECT_EQ(e->Retrieve(Bytes(r)).code(), base::kNoCurrentRecord);
  ASSERT_TRUE(e->SeekEqual(NumKey("7")).ok());
  ASSERT_TRUE(e->Retrieve(Bytes(r)).ok());
  EXPECT_EQ(r, MakeRecord("7", "Screen flickers", "Calc", "1.0", "Linux", 11, 20));

  std::vector<char> shorter(kRecordLength - 1), longer(kRecordLength + 1);
  EXPECT_EQ(e->Retrieve(shorter).code(), base::kTypeMismatch);
  EXPECT_EQ(e->Retrieve(longer).code(), base::kTypeMismatch);
  EXPECT_EQ(e->Retrieve({}).code(), base::kTypeMismatch);
}

// Writes a table straight through the engine's writer, for orders the
// collection builder never produces (negative START values).
void WriteTable(const std::string& database, const std::vector<ArticleRecord>& records) {
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* w = nullptr;
  ASSERT_EQ(api->create_database(database.c_str(), "PLIXIndex", d.data(), d.size(), 1 << 24, &w), 0)
      << api->last_error();
  for (const ArticleRecord& r : records) ASSERT_EQ(api->insert(w, &r, sizeof r), 0);
  ASSERT_EQ(api->create_index(w, "StartIdx", "START"), 0);
  EXPECT_EQ(api->create_index(w, "StartIdx", "START"), base::kDuplicateValue);
  EXPECT_EQ(api->create_index(w, "BadIdx", "NOSUCH"), base::kInvalidColumn);
  ASSERT_EQ(api->commit(w), 0) << api->last_error();
}

TEST(EngineTest, IntegerKeysOrderAsSignedNumbers) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  WriteTable(database, {
                           MakeRecord("1", "", "", "", "", 5, 0),
                           MakeRecord("2", "", "", "", "", -1, 0),
                           MakeRecord("3", "", "", "", "", INT_MIN, 0),
                           MakeRecord("4", "", "", "", "", INT_MAX, 0),
                           MakeRecord("5", "", "", "", "", 0, 0),
                           MakeRecord("6", "", "", "", "", -1, 0),
                       });
  auto e = OpenArticles(database);
  EXPECT_EQ(Walk(*e, kStartIdx), (std::vector<std::string>{"3", "2", "6", "5", "1", "4"}));
  ASSERT_TRUE(e->SeekGreater(-2).ok());
  EXPECT_EQ(Current(*e), "2");
  ASSERT_TRUE(e->SeekGreater(-1).ok());
  EXPECT_EQ(Current(*e), "5");
  ASSERT_TRUE(e->SeekGreater(INT_MAX - 1).ok());
  EXPECT_EQ(Current(*e), "4");
}

// Indexes out of insertion order carry the rest of each record in their
// entries, ones in insertion order read the records: along either, and in
// the stored or the caller's own column order, a record comes back whole.
// Four records NUM 1 to 4 under every kind of index: covering ones whose key
// starts with text or with an integer, and one in insertion order.
const std::vector<ArticleRecord>& FourRecords() {
  static const std::vector<ArticleRecord> records = {
      MakeRecord("1", "First title", "Writer", "2.1", "Linux", 7, 3),
      MakeRecord("2", std::string(75, 'T'), "Calc", "1.0", "Unix", -5, INT_MAX),
      MakeRecord("3", "Third", "Writer", "1.0", "DOS", INT_MIN, 0),
      MakeRecord("4", "Fourth", "Aardvark", "9", "Linux", 7, -1),
  };
  return records;
}
constexpr std::string_view kLengthNum = "LengthNum";

void WriteFourRecords(const std::string& database) {
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* w = nullptr;
  ASSERT_EQ(api->create_database(database.c_str(), "PLIXIndex", d.data(), d.size(), 0, &w), 0);
  for (const ArticleRecord& r : FourRecords()) ASSERT_EQ(api->insert(w, &r, sizeof r), 0);
  ASSERT_EQ(api->create_index(w, "ProductIdx", "PRODUCT,VER,OS,NUM"), 0);  // out of order
  ASSERT_EQ(api->create_index(w, "StartIdx", "START"), 0);                 // out of order, integer
  ASSERT_EQ(api->create_index(w, "NumIdx", "NUM"), 0);                     // in order
  ASSERT_EQ(api->create_index(w, "LengthNum", "LENGTH,NUM"), 0);           // integer then text
  ASSERT_EQ(api->commit(w), 0) << api->last_error();
}

TEST(EngineTest, EveryIndexGivesBackWholeRecords) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  const std::vector<ArticleRecord>& records = FourRecords();
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  auto by_num = [&](const ArticleRecord& r) {
    return records.at(static_cast<size_t>(r.NUM[5] - '1'));
  };

  // All seven columns, last to first: the caller's buffer is the stored record reversed.
  std::vector<uint8_t> reversed = {7, 0};
  const std::vector<uint8_t> stored = ArticleDescription();
  struct Col {
    std::vector<uint8_t> bytes;
    size_t width;
  };
  std::vector<Col> cols;
  for (size_t at = 2; at < stored.size();) {
    const size_t begin = at;
    size_t width = 4;
    if (stored[at++] == TORVISAM_TEXT) {
      width = stored[at] | (stored[at + 1] << 8);
      at += 2;
    }
    while (stored[at++] != 0) {
    }
    cols.push_back({std::vector<uint8_t>(stored.begin() + begin, stored.begin() + at), width});
  }
  for (auto c = cols.rbegin(); c != cols.rend(); ++c)
    reversed.insert(reversed.end(), c->bytes.begin(), c->bytes.end());
  auto reverse_layout = [&](const ArticleRecord& r) {
    std::string out;
    size_t offset = kRecordLength;
    for (auto c = cols.rbegin(); c != cols.rend(); ++c) {
      offset -= c->width;
      out.append(Bytes(r).data() + offset, c->width);
    }
    return out;
  };

  for (std::string_view index : {kProductIdx, kStartIdx, kNumIdx, kLengthNum}) {
    SCOPED_TRACE(index);
    auto e = OpenArticles(database);
    auto mine = MakeLoadedEngine();
    ASSERT_TRUE(mine->OpenTable(database, kArticleTable, reversed).ok());
    ASSERT_TRUE(e->SelectIndex(index).ok());
    ASSERT_TRUE(mine->SelectIndex(index).ok());
    ASSERT_TRUE(e->MoveFirst().ok());
    ASSERT_TRUE(mine->MoveFirst().ok());
    size_t seen = 0;
    while (!AtEnd(*e)) {
      ArticleRecord r{};
      ASSERT_TRUE(e->Retrieve(Bytes(r)).ok());
      EXPECT_EQ(r, by_num(r));
      std::string theirs(kRecordLength, '\0');
      ASSERT_TRUE(mine->Retrieve(theirs).ok());
      EXPECT_EQ(theirs, reverse_layout(r));
      ++seen;
      ASSERT_TRUE(e->MoveNext().ok());
      ASSERT_TRUE(mine->MoveNext().ok());
    }
    EXPECT_EQ(seen, records.size());
  }
}

TEST(EngineTest, PeekShowsEachTextColumnOfTheCurrentRecord) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  struct Field {
    std::string_view name;
    std::string_view (*of)(const ArticleRecord&);
  };
  const Field fields[] = {
      {"NUM", [](const ArticleRecord& r) { return Text(r.NUM); }},
      {"title", [](const ArticleRecord& r) { return Text(r.TITLE); }},  // case ignored
      {"PRODUCT", [](const ArticleRecord& r) { return Text(r.PRODUCT); }},
      {"VER", [](const ArticleRecord& r) { return Text(r.VER); }},
      {"OS", [](const ArticleRecord& r) { return Text(r.OS); }},
  };

  // No index (insertion order), then each index: covering entries with the
  // column in the key or in the value, and entries that name their record.
  // Columns bound before the first selection must follow every later one.
  auto e = OpenArticles(database);
  std::vector<int> bound;
  for (const Field& f : fields) {
    int column = -1;
    ASSERT_TRUE(e->BindColumn(f.name, column).ok()) << f.name;
    bound.push_back(column);
  }
  std::string_view text;
  EXPECT_EQ(e->PeekColumn(bound[0], text).code(), base::kNoCurrentRecord) << "before the first";
  for (std::string_view index : {std::string_view(), kProductIdx, kStartIdx, kNumIdx, kLengthNum}) {
    SCOPED_TRACE(index.empty() ? "insertion order" : index);
    if (!index.empty()) {
      ASSERT_TRUE(e->SelectIndex(index).ok());
    }
    ASSERT_TRUE(e->MoveFirst().ok());
    size_t seen = 0;
    while (!AtEnd(*e)) {
      ArticleRecord r{};
      ASSERT_TRUE(e->Retrieve(Bytes(r)).ok());
      for (size_t i = 0; i < std::size(fields); ++i) {
        ASSERT_TRUE(e->PeekColumn(bound[i], text).ok()) << fields[i].name;
        EXPECT_EQ(text, fields[i].of(r)) << fields[i].name;
      }
      ++seen;
      ASSERT_TRUE(e->MoveNext().ok());
    }
    EXPECT_EQ(seen, FourRecords().size());
    EXPECT_EQ(e->PeekColumn(bound[1], text).code(), base::kNoCurrentRecord) << "past the last";
  }

  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(e->SeekEqual("     3").ok());
  ASSERT_TRUE(e->PeekColumn(bound[1], text).ok());
  EXPECT_EQ(text, Text(FourRecords()[2].TITLE));
  ASSERT_TRUE(e->SeekEqual("     0").ok());
  EXPECT_EQ(e->PeekColumn(bound[1], text).code(), base::kNoCurrentRecord) << "after a seek miss";

  int column = -1;
  EXPECT_EQ(e->BindColumn("NOSUCH", column).code(), base::kInvalidColumn);
  EXPECT_EQ(e->BindColumn("START", column).code(), base::kTypeMismatch) << "an integer column";
  EXPECT_EQ(e->PeekColumn(99, text).code(), base::kIllegalFunctionCall) << "a number never bound";
  EXPECT_EQ(e->PeekColumn(-1, text).code(), base::kIllegalFunctionCall);
}

// The library's walk against the one made of PeekColumn and MoveNext (the
// base class's): along every kind of index and in insertion order, with
// every budget, tests that take everything, nothing or some, from the first
// record and from a seek miss (no current record: both refuse, and the
// walk goes on from the record a move lands on), each call ends on the
// same record with the same counts, and past the last record it stays there.
TEST(EngineTest, FindWhereWalksAsPeeksAndMovesDo) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  struct Walk {
    std::string_view name;
    int (*accepts)(void*, const char*, size_t);
  };
  const Walk tests[] = {
      {"all", [](void*, const char*, size_t) { return 1; }},
      {"none", [](void*, const char*, size_t) { return 0; }},
      {"an r in it",
       [](void*, const char* text, size_t length) {
         return std::string_view(text, length).find('r') != std::string_view::npos ? 1 : 0;
       }},
  };
  auto library = OpenArticles(database);
  auto reference = OpenArticles(database);
  int library_title = -1, reference_title = -1;
  ASSERT_TRUE(library->BindColumn("TITLE", library_title).ok());
  ASSERT_TRUE(reference->BindColumn("TITLE", reference_title).ok());
  // Both walks, one call each; the same outcome, then off a hit as a caller
  // steps off it.
  const auto both = [&](const ColumnTest& test, uint64_t budget, const std::string& what) {
    uint64_t moved[2] = {99, 99};
    bool found[2] = {true, true};
    const base::Status s0 = library->FindWhere(library_title, test, budget, moved[0], found[0]);
    const base::Status s1 =
        reference->Engine::FindWhere(reference_title, test, budget, moved[1], found[1]);
    EXPECT_EQ(s0.code(), s1.code()) << what;
    EXPECT_EQ(moved[0], moved[1]) << what;
    EXPECT_EQ(found[0], found[1]) << what;
    EXPECT_EQ(Current(*library), Current(*reference)) << what;
    EXPECT_EQ(AtEnd(*library), AtEnd(*reference)) << what;
    if (found[0] && found[1]) {
      EXPECT_TRUE(library->MoveNext().ok());
      EXPECT_TRUE(reference->MoveNext().ok());
    }
    return s0.code();
  };
  for (std::string_view index : {std::string_view(), kProductIdx, kStartIdx, kNumIdx, kLengthNum}) {
    for (const Walk& w : tests) {
      for (uint64_t budget : {uint64_t{1}, uint64_t{2}, uint64_t{3}, UINT64_MAX}) {
        for (bool from_a_miss : {false, true}) {
          if (from_a_miss && index != kNumIdx) continue;
          SCOPED_TRACE(std::string(index.empty() ? "insertion order" : index) + ", " +
                       std::string(w.name) + ", budget " + std::to_string(budget) +
                       (from_a_miss ? ", from a seek miss" : ""));
          for (Engine* e : {library.get(), reference.get()}) {
            if (!index.empty()) {
              ASSERT_TRUE(e->SelectIndex(index).ok());
            } else {
              ASSERT_TRUE(e->OpenTable(database, kArticleTable, ArticleDescription()).ok());
              int column = -1;
              ASSERT_TRUE(e->BindColumn("TITLE", column).ok());
            }
            if (from_a_miss) {
              ASSERT_TRUE(e->SeekEqual("     0").ok());  // waits on NUM 1, not current
            } else {
              ASSERT_TRUE(e->MoveFirst().ok());
            }
          }
          const ColumnTest test{w.accepts, nullptr};
          if (from_a_miss) {
            EXPECT_EQ(both(test, budget, "at the miss"), base::kNoCurrentRecord);
            ASSERT_TRUE(library->MoveNext().ok());
            ASSERT_TRUE(reference->MoveNext().ok());
          }
          for (int step = 0; step < 8; ++step) {
            EXPECT_EQ(both(test, budget, "step " + std::to_string(step)), base::kOk);
          }
          EXPECT_TRUE(AtEnd(*library));
        }
      }
    }
  }

  // Four records, one test a title: the test sees the titles as they lie.
  ASSERT_TRUE(library->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(library->MoveFirst().ok());
  std::vector<std::string> seen;
  const ColumnTest record_all{[](void* context, const char* text, size_t length) {
                                static_cast<std::vector<std::string>*>(context)->emplace_back(
                                    text, length);
                                return 0;
                              },
                              &seen};
  uint64_t moved = 0;
  bool found = true;
  ASSERT_TRUE(library->FindWhere(library_title, record_all, UINT64_MAX, moved, found).ok());
  EXPECT_EQ(moved, 4u);
  EXPECT_FALSE(found);
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], Text(FourRecords()[i].TITLE));

  EXPECT_EQ(library->FindWhere(99, record_all, 1, moved, found).code(), base::kIllegalFunctionCall)
      << "a number never bound";
  EXPECT_EQ(library->FindWhere(library_title, record_all, 0, moved, found).code(),
            base::kIllegalFunctionCall)
      << "no budget";
  EXPECT_EQ(library->FindWhere(library_title, ColumnTest{}, 1, moved, found).code(),
            base::kIllegalFunctionCall)
      << "no test";
}

// NUM read from the keys of an index that holds it, against the walk that
// peeks each record: the same texts in the same order, the same counts and
// the same position after each call; a column outside the key, or no index
// at all, is refused.
TEST(EngineTest, FindWhereInKeyReadsWhatFindWhereReadsFromTheKey) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  auto in_key = OpenArticles(database);
  auto peeked = OpenArticles(database);
  int num[2] = {-1, -1};
  int title = -1;
  ASSERT_TRUE(in_key->BindColumn("NUM", num[0]).ok());
  ASSERT_TRUE(in_key->BindColumn("TITLE", title).ok());
  ASSERT_TRUE(peeked->BindColumn("NUM", num[1]).ok());
  struct Seen {
    std::vector<std::string> texts;
    size_t accept_at = SIZE_MAX;  // the test accepts the text with this index
  };
  const auto note = [](void* context, const char* text, size_t length) -> int {
    auto& seen = *static_cast<Seen*>(context);
    seen.texts.emplace_back(text, length);
    return seen.texts.size() - 1 == seen.accept_at ? 1 : 0;
  };
  for (std::string_view index : {kNumIdx, kProductIdx}) {
    for (size_t accept_at : {size_t{0}, size_t{2}, SIZE_MAX}) {
      for (uint64_t budget : {uint64_t{1}, uint64_t{3}, UINT64_MAX}) {
        SCOPED_TRACE(std::string(index) + ", accepting " + std::to_string(accept_at) + ", budget " +
                     std::to_string(budget));
        Seen seen[2];
        seen[0].accept_at = seen[1].accept_at = accept_at;
        for (Engine* e : {in_key.get(), peeked.get()}) {
          ASSERT_TRUE(e->SelectIndex(index).ok());
          ASSERT_TRUE(e->MoveFirst().ok());
        }
        for (int call = 0; call < 6; ++call) {
          uint64_t moved[2] = {99, 99};
          bool found[2] = {false, false};
          const base::Status s0 = in_key->FindWhereInKey(num[0], ColumnTest{note, &seen[0]}, budget,
                                                         moved[0], found[0]);
          const base::Status s1 =
              peeked->FindWhere(num[1], ColumnTest{note, &seen[1]}, budget, moved[1], found[1]);
          ASSERT_TRUE(s0.ok()) << s0;
          ASSERT_TRUE(s1.ok()) << s1;
          EXPECT_EQ(moved[0], moved[1]);
          EXPECT_EQ(found[0], found[1]);
          EXPECT_EQ(Current(*in_key), Current(*peeked));
          EXPECT_EQ(AtEnd(*in_key), AtEnd(*peeked));
          if (found[0]) {
            ASSERT_TRUE(in_key->MoveNext().ok());
            ASSERT_TRUE(peeked->MoveNext().ok());
          }
        }
        EXPECT_EQ(seen[0].texts, seen[1].texts);
        EXPECT_EQ(seen[0].texts.size(), 4u);
      }
    }
  }
  uint64_t moved = 0;
  bool found = false;
  Seen seen;
  ASSERT_TRUE(in_key->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(in_key->MoveFirst().ok());
  EXPECT_EQ(in_key->FindWhereInKey(title, ColumnTest{note, &seen}, 1, moved, found).code(),
            base::kIllegalFunctionCall)
      << "a column outside the key";
  ASSERT_TRUE(in_key->OpenTable(database, kArticleTable, ArticleDescription()).ok());
  ASSERT_TRUE(in_key->BindColumn("NUM", num[0]).ok());
  ASSERT_TRUE(in_key->MoveFirst().ok());
  EXPECT_EQ(in_key->FindWhereInKey(num[0], ColumnTest{note, &seen}, 1, moved, found).code(),
            base::kIllegalFunctionCall)
      << "no index";
  EXPECT_TRUE(seen.texts.empty());
}

// The library's run of records in one call against the one made of
// Retrieve and MoveNext (the base class's), along every index and with
// runs shorter and longer than the table: the same records, the same
// count and the same position after each call, none past the last record;
// both refuse a seek miss and a buffer of the wrong length.
TEST(EngineTest, RetrieveRunCopiesWhatRetrieveAndMoveNextDo) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  auto library = OpenArticles(database);
  auto reference = OpenArticles(database);
  for (std::string_view index : {kProductIdx, kStartIdx, kNumIdx, kLengthNum}) {
    for (const std::size_t count : {1, 3, 4, 9}) {
      SCOPED_TRACE(std::string(index) + ", runs of " + std::to_string(count));
      for (Engine* e : {library.get(), reference.get()}) {
        ASSERT_TRUE(e->SelectIndex(index).ok());
        ASSERT_TRUE(e->MoveFirst().ok());
      }
      for (int call = 0; call < 6; ++call) {
        std::vector<ArticleRecord> runs[2] = {std::vector<ArticleRecord>(count),
                                              std::vector<ArticleRecord>(count)};
        std::size_t copied[2] = {99, 99};
        const auto room = [](std::vector<ArticleRecord>& run) {
          return std::span<char>(reinterpret_cast<char*>(run.data()), run.size() * kRecordLength);
        };
        const base::Status s0 = library->RetrieveRun(room(runs[0]), kRecordLength, copied[0]);
        const base::Status s1 =
            reference->Engine::RetrieveRun(room(runs[1]), kRecordLength, copied[1]);
        ASSERT_TRUE(s0.ok()) << s0;
        ASSERT_TRUE(s1.ok()) << s1;
        ASSERT_EQ(copied[0], copied[1]) << "call " << call;
        for (std::size_t i = 0; i < copied[0]; ++i) {
          EXPECT_EQ(std::memcmp(&runs[0][i], &runs[1][i], kRecordLength), 0) << "record " << i;
        }
        EXPECT_EQ(Current(*library), Current(*reference));
        EXPECT_EQ(AtEnd(*library), AtEnd(*reference));
      }
      EXPECT_TRUE(AtEnd(*library));
    }
  }
  ArticleRecord one{};
  std::size_t copied = 99;
  for (Engine* e : {library.get(), reference.get()}) {
    ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
    ASSERT_TRUE(e->SeekEqual("     0").ok());  // waits on NUM 1, not current
    EXPECT_EQ(e->RetrieveRun(Bytes(one), kRecordLength, copied).code(), base::kNoCurrentRecord);
    ASSERT_TRUE(e->MoveFirst().ok());
  }
  EXPECT_NE(library->RetrieveRun(Bytes(one), kRecordLength - 1, copied).code(), base::kOk);
  EXPECT_EQ(Current(*library), "1") << "a refused run moves nothing";
}

// A sibling reads the table beside it, on its own position and thread, the
// state of the file its table opened: a change committed since is not
// seen, and no new sibling can be opened after it.
TEST(EngineTest, ASiblingReadsTheStateOfItsTableOnItsOwnPosition) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  ASSERT_NO_FATAL_FAILURE(WriteFourRecords(database));
  auto table = OpenArticles(database);
  ASSERT_TRUE(table->SelectIndex(kStartIdx).ok());
  ASSERT_TRUE(table->MoveFirst().ok());
  std::unique_ptr<Engine> sibling;
  ASSERT_TRUE(table->OpenSibling(sibling).ok());
  ASSERT_NE(sibling, nullptr);
  const std::vector<std::string> by_num = {"1", "2", "3", "4"};
  std::vector<std::string> beside;
  std::thread other([&] { beside = Walk(*sibling, kNumIdx); });
  const std::vector<std::string> here = Walk(*table, kNumIdx);
  other.join();
  EXPECT_EQ(here, by_num);
  EXPECT_EQ(beside, by_num);

  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* w = nullptr;
  ASSERT_EQ(api->open_database(database.c_str(), "PLIXIndex", d.data(), d.size(), &w), 0)
      << api->last_error();
  const ArticleRecord fifth = MakeRecord("5", "Fifth", "Writer", "1", "Linux", 20, 1);
  ASSERT_EQ(api->insert(w, &fifth, sizeof fifth), 0);
  ASSERT_EQ(api->commit(w), 0) << api->last_error();
  std::unique_ptr<Engine> late;
  EXPECT_EQ(table->OpenSibling(late).code(), base::kDeviceIoError);
  EXPECT_EQ(Walk(*sibling, kNumIdx), by_num) << "the state it opened";
  EXPECT_EQ(Walk(*OpenArticles(database), kNumIdx),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  sibling.reset();
  EXPECT_EQ(Walk(*table, kNumIdx), by_num);
}

TEST(EngineTest, ColumnsBindByName) {
  TempCollection c(ThreeArticles());
  // LENGTH then NUM: a 10-byte buffer in the caller's own order.
  const std::vector<uint8_t> two = {2, 0,    0x04, 'l', 'e', 'n', 'g', 't', 'h',
                                    0, 0x0C, 6,    0,   'N', 'U', 'M', 0};
  auto e = MakeLoadedEngine();
  ASSERT_TRUE(e->OpenTable(c.database_path(), kArticleTable, two).ok());
  ASSERT_TRUE(e->SelectIndex(kNumIdx).ok());
  ASSERT_TRUE(e->SeekEqual(NumKey("1234")).ok());
  char buffer[10];
  ASSERT_TRUE(e->Retrieve(buffer).ok());
  int32_t length;
  std::memcpy(&length, buffer, 4);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(buffer + 4, 6), "  1234");
  ArticleRecord whole{};
  EXPECT_EQ(e->Retrieve(Bytes(whole)).code(), base::kTypeMismatch);

  struct Bad {
    std::vector<uint8_t> description;
    int code;
  } bad[] = {
      {{1, 0, 0x0C, 6, 0, 'N', 'O', 'P', 'E', 0}, base::kInvalidColumn},  // no such column
      {{1, 0, 0x0C, 7, 0, 'N', 'U', 'M', 0}, base::kTypeMismatch},        // wrong width
      {{1, 0, 0x04, 'N', 'U', 'M', 0}, base::kTypeMismatch},              // wrong type
      {{1, 0, 0x0C, 6, 0, 'N', 'U', 'M'}, base::kInvalidColumn},          // no ending zero
      {{1, 0, 0x09, 'N', 'U', 'M', 0}, base::kInvalidColumn},             // unknown type
  };
  for (const Bad& b : bad) {
    auto engine = MakeLoadedEngine();
    EXPECT_EQ(engine->OpenTable(c.database_path(), kArticleTable, b.description).code(), b.code);
  }
}

// Read-only storage, with no lock file or with a stale one of a reader
// that ran while the directory was still writable.
class ReadOnlyStorageTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReadOnlyStorageTest, OpensAndWalks) {
  const bool stale_lock = GetParam();
  TempCollection c(ThreeArticles());
  const std::string lock = c.database_path() + "-lock";
  if (stale_lock) {
    OpenArticles(c.database_path())->Close();
    ASSERT_EQ(access(lock.c_str(), F_OK), 0);
    testing_support::MakeReadOnly(lock);
  }
  testing_support::MakeReadOnly(c.database_path());
  testing_support::MakeReadOnly(c.text_path());
  testing_support::MakeReadOnly(c.dir());
  const bool walked = testing_support::RunWithPermissionsEnforced([&] {
    auto e = MakeLoadedEngine();
    const base::Status status =
        e->OpenTable(c.database_path(), kArticleTable, ArticleDescription());
    if (!status.ok()) {
      fprintf(stderr, "open: %s\n", status.Message().c_str());
      return false;
    }
    std::vector<std::string> nums;
    const base::Status walk = WalkIndex(*e, kProductIdx, [&](const ArticleRecord& r) {
      nums.push_back(std::string(Text(r.NUM)));
      return base::Status::Ok();
    });
    return walk.ok() && nums == std::vector<std::string>{"     7", "  1234", "    42"};
  });
  EXPECT_TRUE(walked);
  EXPECT_EQ(access(lock.c_str(), F_OK) == 0, stale_lock) << "no lock file appeared";
}

INSTANTIATE_TEST_SUITE_P(Lock, ReadOnlyStorageTest, ::testing::Values(false, true),
                         [](const auto& param_info) {
                           return param_info.param ? "StaleLock" : "NoLock";
                         });

TEST(EngineTest, ReadOnlyDirectoryWithoutADatabaseIsNoCollection) {
  TempDir dir;
  testing_support::MakeReadOnly(dir.path());
  const std::string database = dir.File("torvdb.mdb");
  // Load the library while this process may still read the build tree: the
  // unprivileged child may not be able to.
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam("", api).ok());
  const bool refused = testing_support::RunWithPermissionsEnforced([&] {
    auto e = MakeLoadedEngine();
    const base::Status status = e->OpenTable(database, kArticleTable, ArticleDescription());
    return status.code() == base::kNoCollection && !e->MoveFirst().ok();
  });
  EXPECT_TRUE(refused);
}

TEST(EngineTest, MissingLibraryFailsEveryOperationWith73) {
  TempCollection c(ThreeArticles());
  auto e = MakeEngineFromLibrary("/nonexistent/libtorvisam.so");
  EXPECT_EQ(e->OpenTable(c.database_path(), kArticleTable, ArticleDescription()).code(),
            base::kFeatureUnavailable);
  bool flag = false;
  ArticleRecord r{};
  EXPECT_EQ(e->SelectIndex(kNumIdx).code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->MoveFirst().code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->MoveNext().code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->MovePrevious().code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->SeekEqual("    42").code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->SeekGreater(1).code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->Retrieve(Bytes(r)).code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->EndOfTable(flag).code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->BeforeFirst(flag).code(), base::kFeatureUnavailable);
  int column = -1;
  std::string_view text;
  EXPECT_EQ(e->BindColumn("TITLE", column).code(), base::kFeatureUnavailable);
  EXPECT_EQ(e->PeekColumn(0, text).code(), base::kFeatureUnavailable);
  e->Close();
}

TEST(EngineTest, LibraryOfAnotherVersionFailsWith73) {
  // The test library is built beside this test program.
  const std::string path =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libtorvisam_v2_for_tests.so";
  auto e = MakeEngineFromLibrary(path);
  const base::Status status = e->OpenTable("unused.mdb", kArticleTable, ArticleDescription());
  EXPECT_EQ(status.code(), base::kFeatureUnavailable) << status;
  EXPECT_NE(status.detail().find("0200"), std::string::npos) << status.detail();
  EXPECT_EQ(e->MoveFirst().code(), base::kFeatureUnavailable);
}

TEST(EngineTest, FailedOpenFailsEveryLaterOperation) {
  TempDir dir;
  const std::string database = dir.File("torvdb.mdb");
  std::ofstream(database) << std::string(8192, 'x');
  auto e = MakeLoadedEngine();
  const base::Status open = e->OpenTable(database, kArticleTable, ArticleDescription());
  EXPECT_EQ(open.code(), base::kDatabaseNeedsRepair) << open;
  bool flag = false;
  EXPECT_EQ(e->SelectIndex(kNumIdx).code(), base::kDatabaseNeedsRepair);
  EXPECT_EQ(e->MoveFirst().code(), base::kDatabaseNeedsRepair);
  EXPECT_FALSE(e->EndOfTable(flag).ok());

  auto never_opened = MakeLoadedEngine();
  EXPECT_EQ(never_opened->MoveFirst().code(), base::kBadFileNameOrNumber);
}

// A FIFO or a directory under the database's name is refused at once; the
// open of a FIFO must not wait for a writer that never comes.
TEST(EngineTest, DatabaseThatIsNoRegularFileIsRefused) {
  TempDir dir;
  const std::string fifo = dir.File("torvdb.mdb");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto opened = std::async(std::launch::async, [&] {
    auto e = MakeLoadedEngine();
    return e->OpenTable(fifo, kArticleTable, ArticleDescription()).code();
  });
  if (opened.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    // An open writer that closes at once gives the stuck reader its end.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    opened.wait();
    FAIL() << "opening a FIFO as the database blocked";
  }
  EXPECT_EQ(opened.get(), base::kBadFileName);
  auto e = MakeLoadedEngine();
  EXPECT_EQ(e->OpenTable(dir.path(), kArticleTable, ArticleDescription()).code(),
            base::kBadFileName);
}

// A database cut short keeps its meta pages but loses pages they count: the
// map would end before them, and touching one would be a bus error.
TEST(EngineTest, TruncatedDatabaseIsRefusedNotRead) {
  TempCollection c(ThreeArticles());
  struct stat st;
  ASSERT_EQ(stat(c.database_path().c_str(), &st), 0);
  const long page = sysconf(_SC_PAGESIZE);
  for (const off_t size : {off_t{2} * page, st.st_size - page, st.st_size - 1}) {
    SCOPED_TRACE(size);
    TempCollection cut(ThreeArticles());
    ASSERT_EQ(truncate(cut.database_path().c_str(), size), 0);
    auto e = MakeLoadedEngine();
    const base::Status open =
        e->OpenTable(cut.database_path(), kArticleTable, ArticleDescription());
    EXPECT_EQ(open.code(), base::kDatabaseNeedsRepair) << open;
    EXPECT_NE(open.detail().find("truncated"), std::string::npos) << open;
    EXPECT_FALSE(e->SelectIndex(kProductIdx).ok());
  }
}

// A commit whose meta page write fails leaves that page half rewritten:
// LMDB writes the old transaction id and last page back over it, beside the
// new roots, and reads the other page, which still holds the last commit.
// The stale page is passed over; the page LMDB reads is not.
TEST(EngineTest, AStaleMetaPageIsPassedOverAndTheOneLmdbReadsIsChecked) {
  const long page_size = sysconf(_SC_PAGESIZE);
  constexpr off_t kFreeRoot = 16 + 64;  // page header, then the free list's root
  constexpr off_t kTxnId = 16 + 128;
  const auto field = [](const std::string& path, off_t at) {
    uint64_t v = 0;
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
    close(fd);
    return v;
  };
  const auto set = [](const std::string& path, off_t at, uint64_t v) {
    const int fd = open(path.c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
    close(fd);
  };
  for (const bool stale_is_newer : {false, true}) {
    SCOPED_TRACE(stale_is_newer ? "the page LMDB reads" : "the page LMDB passes over");
    TempCollection c(ThreeArticles());
    const std::string db = c.database_path();
    const off_t newer = field(db, kTxnId) < field(db, page_size + kTxnId) ? page_size : 0;
    const off_t damaged = stale_is_newer ? newer : page_size - newer;
    set(db, damaged + kFreeRoot, 1u << 20);
    auto e = MakeLoadedEngine();
    const base::Status open = e->OpenTable(db, kArticleTable, ArticleDescription());
    if (stale_is_newer) {
      EXPECT_EQ(open.code(), base::kDatabaseNeedsRepair) << open;
      EXPECT_NE(open.detail().find("free list root page"), std::string::npos) << open;
    } else {
      ASSERT_TRUE(open.ok()) << open;
      EXPECT_EQ(Walk(*e, kNumIdx), (std::vector<std::string>{"7", "42", "1234"}));
      EXPECT_TRUE(e->VerifyWhole().ok());
    }
  }
}

// The article table's columns and its three indexes are the program's
// own: a stored table without them is damage, told as damage with the
// file's name, where a table of another name keeps the engine's answer.
TEST(EngineTest, AMissingIndexOrColumnOfTheArticleTableIsDamage) {
  TempDir dir;
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(internal::LoadIsam({}, api).ok());
  const auto write = [&](const std::string& path, const std::vector<uint8_t>& d, bool num_index) {
    TorvIsamWriter* w = nullptr;
    ASSERT_EQ(api->create_database(path.c_str(), "PLIXIndex", d.data(), d.size(), 0, &w), 0);
    ASSERT_EQ(api->create_index(w, "StartIdx", "START"), 0);
    if (num_index) {
      ASSERT_EQ(api->create_index(w, "NumIdx", "NUM"), 0);
    }
    ASSERT_EQ(api->commit(w), 0) << api->last_error();
  };
  const std::string no_num = dir.File("no-num.mdb");
  ASSERT_NO_FATAL_FAILURE(write(no_num, ArticleDescription(), false));
  auto engine = OpenArticles(no_num);
  EXPECT_TRUE(engine->SelectIndex(kStartIdx).ok());
  const base::Status missing = engine->SelectIndex(kNumIdx);
  EXPECT_EQ(missing.code(), base::kCollectionDamaged) << missing;
  EXPECT_NE(missing.detail().find(no_num), std::string::npos) << missing;
  EXPECT_NE(missing.detail().find("has no index NumIdx"), std::string::npos) << missing;
  EXPECT_EQ(engine->SelectIndex("Other").code(), base::kIndexNotFound);

  // A stored table of two columns, opened with the article's seven.
  const std::vector<uint8_t> two = {2, 0,    0x0C, 6,   0,   'N', 'U', 'M',
                                    0, 0x04, 'S',  'T', 'A', 'R', 'T', 0};
  const std::string short_table = dir.File("short.mdb");
  ASSERT_NO_FATAL_FAILURE(write(short_table, two, true));
  auto other = MakeLoadedEngine();
  const base::Status opened = other->OpenTable(short_table, kArticleTable, ArticleDescription());
  EXPECT_EQ(opened.code(), base::kCollectionDamaged) << opened;
  EXPECT_NE(opened.detail().find(short_table), std::string::npos) << opened;
  const std::vector<uint8_t> three = {1, 0, 0x0C, 75, 0, 'T', 'I', 'T', 'L', 'E', 0};
  EXPECT_EQ(other->OpenTable(short_table, "PLIXIndex2", three).code(), base::kTableNotFound);
}

}  // namespace
}  // namespace store
