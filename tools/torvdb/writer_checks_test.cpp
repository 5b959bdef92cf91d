// The checks a writer makes before it changes a collection, on damage that
// no read of the records meets but that LMDB trusts once it writes: a
// leaf's or a branch page's free-space bound past its page, a large value's page count, an
// index shorter than the records, a free list naming a meta page, and a
// Sources table that gives one number to two sources. Each is refused by
// the walk a change makes first and by `torvdb check`, and a writer given
// it changes no byte.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/collection.h"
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

const std::vector<FixtureArticle> kArticles = {
    {"1", "Printer stops", "Writer", "2.1", "OS", "first body\n"},
    {"42", "Chart colours", "Chart", "1.0", "OS", "second body, a little longer\n"},
    {"300", "Setup asks for a disk", "Base", "3.0", "OS", "third body\n"},
};

// Where in the file LMDB's entries lie, read through LMDB itself (a read
// transaction maps the file; every value handed out points into the map).
class FileMap {
 public:
  explicit FileMap(const std::string& path) {
    EXPECT_EQ(mdb_env_create(&env_), 0);
    EXPECT_EQ(mdb_env_set_maxdbs(env_, 16), 0);
    EXPECT_EQ(mdb_env_open(env_, path.c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644), 0) << path;
    EXPECT_EQ(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn_), 0);
    MDB_stat st;
    mdb_env_stat(env_, &st);
    page_size_ = st.ms_psize;
  }
  ~FileMap() {
    mdb_txn_abort(txn_);
    mdb_env_close(env_);
  }

  // The offset in the file of the first entry's key and value of database
  // `name` (nullptr: LMDB's free list).
  std::pair<size_t, size_t> First(const char* name) {
    MDB_dbi dbi = 0;
    if (name != nullptr) {
      EXPECT_EQ(mdb_dbi_open(txn_, name, 0, &dbi), 0) << name;
    }
    MDB_cursor* cursor = nullptr;
    EXPECT_EQ(mdb_cursor_open(txn_, dbi, &cursor), 0);
    MDB_val k{0, nullptr};
    MDB_val v{0, nullptr};
    EXPECT_EQ(mdb_cursor_get(cursor, &k, &v, MDB_FIRST), 0) << (name ? name : "free list");
    mdb_cursor_close(cursor);
    return {Offset(k.mv_data), Offset(v.mv_data)};
  }
  size_t page_size() const { return page_size_; }

  // The root page of database `name`, as the main database records it.
  uint64_t RootOf(const char* name) {
    MDB_dbi main = 0;
    EXPECT_EQ(mdb_dbi_open(txn_, nullptr, 0, &main), 0);
    MDB_val k{std::strlen(name), const_cast<char*>(name)};
    MDB_val v{0, nullptr};
    EXPECT_EQ(mdb_get(txn_, main, &k, &v), 0) << name;
    uint64_t root = 0;
    if (v.mv_size == 48) std::memcpy(&root, static_cast<const char*>(v.mv_data) + 40, sizeof root);
    return root;
  }

 private:
  // The map starts on a page boundary, and every page starts with its
  // number: the offset of what `at` points to is read from its page.
  size_t Offset(const void* at) const {
    const auto address = reinterpret_cast<uintptr_t>(at);
    const uintptr_t page = address & ~static_cast<uintptr_t>(page_size_ - 1);
    uint64_t number = 0;
    std::memcpy(&number, reinterpret_cast<const void*>(page), sizeof number);
    return static_cast<size_t>(number * page_size_ + (address - page));
  }

  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
  size_t page_size_ = 0;
};

template <typename T>
void Put(std::string& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A change straight on the file through LMDB, as a faulty writer would.
void RawChange(const std::string& path, const std::function<void(MDB_txn*)>& change) {
  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  ASSERT_EQ(mdb_env_set_maxdbs(env, 16), 0);
  ASSERT_EQ(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), 0);
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
  change(txn);
  EXPECT_EQ(mdb_txn_commit(txn), 0);
  mdb_env_close(env);
}

TEST(WriterChecksTest, DamageOnlyAWriterWouldMeetIsRefusedBeforeAByteChanges) {
  constexpr size_t kPageHeader = 16;
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> damage;
    std::string words;  // what the refusal says
  };
  const std::string big(20000, 'b');
  const Case cases[] = {
      {"a leaf's upper bound past its page",
       [](const std::string& path) {
         std::string bytes = ReadBytes(path);
         size_t page = 0;
         size_t page_size = 0;
         {
           FileMap map(path);
           page_size = map.page_size();
           page = map.First("rec:PLIXIndex").first / page_size;
         }
         Put<uint16_t>(bytes, page * page_size + 14, static_cast<uint16_t>(page_size + 2));
         WriteBytes(path, bytes);
       },
       "has a damaged page"},
      {"a large value's page count one too many",
       [&](const std::string& path) {
         RawChange(path, [&](MDB_txn* txn) {
           MDB_dbi dbi = 0;
           ASSERT_EQ(mdb_dbi_open(txn, "named:notes", MDB_CREATE, &dbi), 0);
           MDB_val k{4, const_cast<char*>("long")};
           MDB_val v{big.size(), const_cast<char*>(big.data())};
           ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
         });
         std::string bytes = ReadBytes(path);
         size_t value = 0;
         size_t page_size = 0;
         {
           FileMap map(path);
           page_size = map.page_size();
           value = map.First("named:notes").second;
         }
         ASSERT_EQ(value % page_size, kPageHeader) << "the value is not on pages of its own";
         const auto pages =
             static_cast<uint32_t>((kPageHeader + big.size() + page_size - 1) / page_size);
         Put<uint32_t>(bytes, value - kPageHeader + 12, pages + 1);
         WriteBytes(path, bytes);
       },
       "has a value whose pages are damaged"},
      {"a branch page's upper bound past its page",
       [](const std::string& path) {
         // Enough entries for a branch page above the leaves.
         RawChange(path, [](MDB_txn* txn) {
           MDB_dbi dbi = 0;
           ASSERT_EQ(mdb_dbi_open(txn, "named:notes", MDB_CREATE, &dbi), 0);
           const std::string value(100, 'v');
           for (int i = 0; i < 400; ++i) {
             char key[16];
             std::snprintf(key, sizeof key, "key%05d", i);
             MDB_val k{std::strlen(key), key};
             MDB_val v{value.size(), const_cast<char*>(value.data())};
             ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
           }
           MDB_stat st;
           ASSERT_EQ(mdb_stat(txn, dbi, &st), 0);
           ASSERT_GE(st.ms_depth, 2u);
         });
         // Its root, as the main database records it (md_root at 40).
         uint64_t root = 0;
         size_t page_size = 0;
         {
           FileMap map(path);
           page_size = map.page_size();
           root = map.RootOf("named:notes");
         }
         std::string bytes = ReadBytes(path);
         Put<uint16_t>(bytes, root * page_size + 14, static_cast<uint16_t>(page_size + 2));
         WriteBytes(path, bytes);
       },
       "named:notes has a damaged page"},
      {"an index one entry short",
       [](const std::string& path) {
         RawChange(path, [](MDB_txn* txn) {
           MDB_dbi dbi = 0;
           ASSERT_EQ(mdb_dbi_open(txn, "idx:PLIXIndex:StartIdx", 0, &dbi), 0);
           MDB_cursor* cursor = nullptr;
           ASSERT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
           MDB_val k, v;
           ASSERT_EQ(mdb_cursor_get(cursor, &k, &v, MDB_LAST), 0);
           ASSERT_EQ(mdb_cursor_del(cursor, 0), 0);
           mdb_cursor_close(cursor);
         });
       },
       "index StartIdx holds 3 entries for 4 records"},
      {"a free list naming meta page 1",
       [](const std::string& path) {
         std::string bytes = ReadBytes(path);
         size_t value = 0;
         {
           FileMap map(path);
           value = map.First(nullptr).second;
         }
         uint64_t count = 0;
         std::memcpy(&count, bytes.data() + value, sizeof count);
         ASSERT_GT(count, 0u);
         Put<uint64_t>(bytes, value + 8, 1);
         WriteBytes(path, bytes);
       },
       "the free list names page 1"},
      {"a Sources table giving one number to two sources",
       [](const std::string& path) {
         RawChange(path, [](MDB_txn* txn) {
           MDB_dbi dbi = 0;
           ASSERT_EQ(mdb_dbi_open(txn, "named:Sources", 0, &dbi), 0);
           MDB_cursor* cursor = nullptr;
           ASSERT_EQ(mdb_cursor_open(txn, dbi, &cursor), 0);
           MDB_val k, v;
           std::vector<std::pair<std::string, std::string>> entries;
           for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
                rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
             entries.emplace_back(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                                  std::string(static_cast<char*>(v.mv_data), v.mv_size));
           }
           mdb_cursor_close(cursor);
           // The second source takes the first one's number.
           ASSERT_GE(entries.size(), 3u);  // the highest number, and two sources
           std::string& second = entries[2].second;
           std::memcpy(second.data(), entries[1].second.data(), 4);
           MDB_val key{entries[2].first.size(), entries[2].first.data()};
           MDB_val value{second.size(), second.data()};
           ASSERT_EQ(mdb_put(txn, dbi, &key, &value, 0), 0);
         });
       },
       "to two sources"},
  };
  TempDir sources;
  WriteBytes(sources.File("7.txt"),
             "Number: 7\nTitle: Modem hangs up\nProduct: P\nVersion: 1\nOS: X\n\nBody.\n");
  WriteBytes(sources.File("8.txt"),
             "Number: 8\nTitle: Modem hangs up again\nProduct: P\nVersion: 1\nOS: X\n\nBody.\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCollection collection(kArticles);
    const std::string dir = collection.dir();
    // A change in place first: it leaves a free list, and remembers sources.
    ASSERT_EQ(RunTool({"add", "--out", dir, sources.File("7.txt"), sources.File("8.txt")}).status,
              0);
    ASSERT_EQ(RunTool({"remove", "--out", dir, "8"}).status, 0);
    ASSERT_EQ(RunTool({"check", dir}).status, 0);
    c.damage(collection.database_path());
    if (::testing::Test::HasFatalFailure()) return;
    {
      store::Collection opened;
      ASSERT_TRUE(store::OpenCollection(dir, opened).ok());
      const base::Status verified = opened.table->VerifyWhole();
      if (c.words != "to two sources") {
        EXPECT_EQ(verified.code(), base::kCollectionDamaged) << verified;
        EXPECT_NE(verified.Message().find(c.words), std::string::npos) << verified;
      }
    }
    const auto checked = RunTool({"check", dir});
    EXPECT_EQ(checked.status, 1) << checked.err;
    EXPECT_NE(checked.err.find(c.words), std::string::npos) << checked.err;
    const std::string before = ReadBytes(collection.database_path());
    const auto added = RunTool({"add", "--out", dir, sources.File("8.txt")});
    EXPECT_EQ(added.status, 1) << added.err;
    EXPECT_NE(added.err.find(c.words), std::string::npos) << added.err;
    EXPECT_TRUE(ReadBytes(collection.database_path()) == before) << "the add changed the table";
  }
}

// Each entry of the Sources table against what its writers rely on. A
// collection whose table lost an article its sources remember (`remove`
// keeps the entry, so that sync gives the source its number back) is
// sound; the rest is refused by check and by every writer.
TEST(WriterChecksTest, TheSourcesTableIsCheckedEntryByEntry) {
  // number, size, modification time, hash, then the page's own address.
  const auto entry = [](int32_t number, int64_t size) {
    std::string value(28, '\0');
    std::memcpy(value.data(), &number, 4);
    std::memcpy(value.data() + 4, &size, 8);
    return value;
  };
  const auto highest = [](int32_t number) {
    std::string value(4, '\0');
    std::memcpy(value.data(), &number, 4);
    return value;
  };
  const std::string long_key = std::string(494, 'p') + '\0' + "0123456789abcdef";
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> put;
    std::string words;  // empty: no problem
  };
  const Case cases[] = {
      {"a source of a removed article", {{"src/gone.txt", entry(5, 10)}}, ""},
      {"a long path's key", {{long_key, entry(6, 10)}}, ""},
      {"a number held twice", {{"src/other.txt", entry(7, 10)}}, "gives number 7 to two sources"},
      {"an entry cut short", {{"src/short.txt", entry(9, 10).substr(0, 27)}}, "is damaged"},
      {"a number past six digits", {{"src/big.txt", entry(1000000, 10)}}, "is damaged"},
      {"a negative size", {{"src/neg.txt", entry(9, -1)}}, "is damaged"},
      {"a key with a NUL in the wrong place",
       {{std::string("src/a\0b", 7), entry(9, 1)}},
       "a key that is no path's"},
      {"a number above the highest ever given",
       {{"src/high.txt", entry(500, 1)}},
       "above the highest it says was ever given"},
      {"the highest number ever given gone down",
       {{std::string("\0highest", 8), highest(3)}},
       "remembers number 7, above the highest it says was ever given (3)"},
      {"the highest number of the wrong length",
       {{std::string("\0highest", 8), "xy"}},
       "highest number ever given is damaged"},
  };
  TempDir sources;
  WriteBytes(sources.File("7.txt"),
             "Number: 7\nTitle: Modem hangs up\nProduct: P\nVersion: 1\nOS: X\n\nBody.\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCollection collection(kArticles);
    const std::string dir = collection.dir();
    ASSERT_EQ(RunTool({"add", "--out", dir, sources.File("7.txt")}).status, 0);
    RawChange(collection.database_path(), [&](MDB_txn* txn) {
      MDB_dbi dbi = 0;
      ASSERT_EQ(mdb_dbi_open(txn, "named:Sources", 0, &dbi), 0);
      for (const auto& [key, value] : c.put) {
        MDB_val k{key.size(), const_cast<char*>(key.data())};
        MDB_val v{value.size(), const_cast<char*>(value.data())};
        ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
      }
    });
    const auto checked = RunTool({"check", dir});
    const auto removed = RunTool({"remove", "--out", dir, "42"});
    if (c.words.empty()) {
      EXPECT_EQ(checked.status, 0) << checked.err;
      EXPECT_EQ(removed.status, 0) << removed.err;
    } else {
      EXPECT_EQ(checked.status, 1) << checked.err;
      EXPECT_NE(checked.err.find(c.words), std::string::npos) << checked.err;
      EXPECT_EQ(removed.status, 1) << removed.err;
      EXPECT_NE(removed.err.find(c.words), std::string::npos) << removed.err;
    }
  }
}

}  // namespace
}  // namespace torvdb
