// Named databases beside the article table, on real files: written in a
// build's or a change's transaction, read in place by the loaded engine,
// invisible to a reader of the table, and damage on their pages is an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "store/collection_builder.h"
#include "store/engine.h"
#include "store/isam_library.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;

const TorvIsamApi& Api() {
  const TorvIsamApi* api = nullptr;
  EXPECT_TRUE(internal::LoadIsam({}, api).ok());
  return *api;
}

std::vector<FixtureArticle> TwoArticles() {
  return {{"42", "Printer stops", "Writer", "2.1", "Linux", "body one"},
          {"7", "Screen flickers", "Calc", "1.0", "Linux", "body two"}};
}

// Changes the database at `path` in one transaction through a NamedWriter;
// commits when `change` succeeds and `commit` is true, else aborts.
base::Status ChangeNamed(const std::string& path,
                         const std::function<base::Status(NamedWriter&)>& change,
                         bool commit = true) {
  const TorvIsamApi& api = Api();
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* handle = nullptr;
  RETURN_IF_ERROR(internal::IsamStatus(
      api, api.open_database(path.c_str(), "PLIXIndex", d.data(), d.size(), &handle)));
  std::unique_ptr<NamedWriter> named = internal::MakeNamedWriter(api, handle);
  const base::Status changed = change(*named);
  if (!changed.ok() || !commit) {
    api.abort(handle);
    return changed;
  }
  TorvIsamWriter* taken = handle;
  handle = nullptr;  // the named writer sees it gone
  RETURN_IF_ERROR(internal::IsamStatus(api, api.commit(taken)));
  // After the commit the writer refuses, rather than touch a freed handle.
  const base::Status late = named->PutNamed("late", "k", "v");
  EXPECT_EQ(late.code(), base::kIllegalFunctionCall);
  return base::Status::Ok();
}

std::unique_ptr<Engine> OpenArticles(const std::string& database) {
  auto engine = MakeLoadedEngine();
  const base::Status status = engine->OpenTable(database, kArticleTable, ArticleDescription());
  EXPECT_TRUE(status.ok()) << status;
  return engine;
}

// Every entry of `database`, in the order the walk gives them.
std::vector<std::pair<std::string, std::string>> Entries(Engine& engine,
                                                         std::string_view database) {
  std::vector<std::pair<std::string, std::string>> seen;
  const base::Status walked = WalkNamed(engine, database, [&](const NamedEntry& e) {
    seen.emplace_back(e.key, e.value);
    return base::Status::Ok();
  });
  EXPECT_TRUE(walked.ok()) << walked;
  return seen;
}

// The NUMs along NumIdx, as a reader that knows only the table walks it.
std::vector<std::string> TableNums(Engine& engine) {
  std::vector<std::string> nums;
  EXPECT_TRUE(engine.SelectIndex(kNumIdx).ok());
  EXPECT_TRUE(engine.MoveFirst().ok());
  for (bool at_end = false; engine.EndOfTable(at_end).ok() && !at_end;) {
    ArticleRecord r{};
    EXPECT_TRUE(engine.Retrieve(Bytes(r)).ok());
    nums.push_back(base::Trim(Text(r.NUM)));
    EXPECT_TRUE(engine.MoveNext().ok());
  }
  return nums;
}

using Entry = std::pair<std::string, std::string>;

TEST(NamedDatabaseTest, EntriesComeBackInByteOrderBesideAnUntouchedTable) {
  TempCollection c(TwoArticles());
  // Keys that order differently as signed chars, by length and with NULs.
  const std::vector<Entry> put = {{"b", "2"},      {"a", "1"},
                                  {"ab", ""},      {"\xff", "high"},
                                  {"\x01", "low"}, {std::string("a\0b", 3), "nul"}};
  ASSERT_TRUE(ChangeNamed(c.database_path(), [&](NamedWriter& w) {
                for (const auto& [k, v] : put) RETURN_IF_ERROR(w.PutNamed("sources", k, v));
                return w.PutNamed("titles", "all", "PRINTER STOPS");
              }).ok());

  auto engine = OpenArticles(c.database_path());
  const std::vector<Entry> expected = {{"\x01", "low"}, {"a", "1"}, {std::string("a\0b", 3), "nul"},
                                       {"ab", ""},      {"b", "2"}, {"\xff", "high"}};
  EXPECT_EQ(Entries(*engine, "sources"), expected);
  EXPECT_EQ(Entries(*engine, "titles"), (std::vector<Entry>{{"all", "PRINTER STOPS"}}));
  EXPECT_TRUE(Entries(*engine, "nothing").empty());

  struct Lookup {
    std::string database;
    std::string key;
    bool found;
    std::string value;
  } const lookups[] = {
      {"sources", "ab", true, ""}, {"sources", std::string("a\0b", 3), true, "nul"},
      {"sources", "c", false, ""}, {"sources", "A", false, ""},
      {"nothing", "a", false, ""}, {"titles", "all", true, "PRINTER STOPS"},
  };
  for (const Lookup& l : lookups) {
    std::string_view value = "stale";
    bool found = !l.found;
    ASSERT_TRUE(engine->GetNamed(l.database, l.key, value, found).ok()) << l.key;
    EXPECT_EQ(found, l.found) << l.database << "/" << l.key;
    EXPECT_EQ(value, l.value) << l.database << "/" << l.key;
  }
  // Seeks at, after and between keys.
  NamedEntry entry;
  bool found = false;
  ASSERT_TRUE(engine->SeekNamed("sources", "aa", false, entry, found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(entry.key, "ab");
  ASSERT_TRUE(engine->SeekNamed("sources", "b", false, entry, found).ok());
  EXPECT_EQ(entry.key, "b");
  ASSERT_TRUE(engine->SeekNamed("sources", "b", true, entry, found).ok());
  EXPECT_EQ(entry.key, "\xff");
  ASSERT_TRUE(engine->SeekNamed("sources", "\xff", true, entry, found).ok());
  EXPECT_FALSE(found);

  // The table reads as it did: a reader that knows no named database never
  // meets them.
  EXPECT_EQ(TableNums(*engine), (std::vector<std::string>{"7", "42"}));
}

// A new collection's named databases take keys in their order at the end
// and any other where it belongs: runs in order, a key below the greatest,
// one again with a new value, a drop and the name made again, past a batch
// of the build's writes.
TEST(NamedDatabaseTest, ANewCollectionTakesKeysInAnyOrder) {
  TempDir dir;
  std::map<std::string, std::string> expected;
  {
    CollectionBuilder builder;
    ASSERT_TRUE(builder.Begin(dir.path()).ok());
    ASSERT_TRUE(builder.Add(MakeRecord("1", "T", "P", "V", "O", 0, 0), "body").ok());
    NamedWriter& w = *builder.named();
    const auto put = [&](const std::string& key, const std::string& value) {
      ASSERT_TRUE(w.PutNamed("sources", key, value).ok()) << key;
      expected[key] = value;
    };
    for (int i = 0; i < 60000; i += 2)
      put("k" + std::to_string(100000 + i), "v" + std::to_string(i));
    for (const std::string key : {"k100001", "a", "k100000", "k199999", "k", "k1000000"}) {
      put(key, "again " + key);
    }
    for (int i = 60000; i < 60100; ++i) put("k" + std::to_string(100000 + i), "late");
    ASSERT_TRUE(w.PutNamed("dropped", "z", "1").ok());
    ASSERT_TRUE(w.DropNamed("dropped").ok());
    ASSERT_TRUE(w.PutNamed("dropped", "a", "made again").ok());
    ASSERT_TRUE(builder.Commit().ok());
  }
  auto engine = OpenArticles(dir.File("torvdb.mdb"));
  EXPECT_EQ(Entries(*engine, "sources"), std::vector<Entry>(expected.begin(), expected.end()));
  EXPECT_EQ(Entries(*engine, "dropped"), (std::vector<Entry>{{"a", "made again"}}));
}

TEST(NamedDatabaseTest, ChangesReplaceDeleteAndDropInOneTransaction) {
  TempCollection c(TwoArticles());
  ASSERT_TRUE(ChangeNamed(c.database_path(), [](NamedWriter& w) {
                RETURN_IF_ERROR(w.PutNamed("sources", "a", "1"));
                RETURN_IF_ERROR(w.PutNamed("sources", "b", "2"));
                return w.PutNamed("old", "x", "gone soon");
              }).ok());
  const auto change = [](NamedWriter& w) {
    RETURN_IF_ERROR(w.PutNamed("sources", "a", "one, replaced"));
    bool deleted = false;
    RETURN_IF_ERROR(w.DeleteNamed("sources", "b", deleted));
    EXPECT_TRUE(deleted);
    RETURN_IF_ERROR(w.DeleteNamed("sources", "never", deleted));
    EXPECT_FALSE(deleted);
    RETURN_IF_ERROR(w.DeleteNamed("no such database", "a", deleted));
    EXPECT_FALSE(deleted);
    RETURN_IF_ERROR(w.DropNamed("old"));
    // The change reads what it wrote so far, and nothing of what it took out.
    std::string_view value;
    bool found = false;
    RETURN_IF_ERROR(w.GetNamed("sources", "a", value, found));
    EXPECT_TRUE(found && value == "one, replaced") << value;
    for (const auto& [db, key] : {std::pair{"sources", "b"}, {"old", "x"}, {"never made", "a"}}) {
      RETURN_IF_ERROR(w.GetNamed(db, key, value, found));
      EXPECT_FALSE(found) << db << " " << key;
    }
    return w.DropNamed("never made");
  };

  // Thrown away: nothing of it shows.
  ASSERT_TRUE(ChangeNamed(c.database_path(), change, /*commit=*/false).ok());
  {
    auto engine = OpenArticles(c.database_path());
    EXPECT_EQ(Entries(*engine, "sources"), (std::vector<Entry>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(Entries(*engine, "old"), (std::vector<Entry>{{"x", "gone soon"}}));
  }
  ASSERT_TRUE(ChangeNamed(c.database_path(), change).ok());
  auto engine = OpenArticles(c.database_path());
  EXPECT_EQ(Entries(*engine, "sources"), (std::vector<Entry>{{"a", "one, replaced"}}));
  EXPECT_TRUE(Entries(*engine, "old").empty());
  EXPECT_EQ(TableNums(*engine), (std::vector<std::string>{"7", "42"}));
}

// A value of many pages, as a title index of a million articles is, in a new
// database's batches and in a change in place: read back whole, in place
// (two reads hand out the same bytes, not copies).
TEST(NamedDatabaseTest, LargeValuesAreReadInPlace) {
  std::string big(40u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('A' + (i * 7 + i / 4096) % 26);

  TempDir dir;
  const std::string path = dir.File("big.mdb");
  const TorvIsamApi& api = Api();
  const std::vector<uint8_t> d = ArticleDescription();
  TorvIsamWriter* handle = nullptr;
  ASSERT_EQ(api.create_database(path.c_str(), "PLIXIndex", d.data(), d.size(), 0, &handle), 0);
  const ArticleRecord r = MakeRecord("1", "One", "P", "V", "O", 1, 0);
  ASSERT_EQ(api.insert(handle, &r, sizeof r), 0);
  {
    auto named = internal::MakeNamedWriter(api, handle);
    ASSERT_TRUE(named->PutNamed("titles", "rows", big).ok());
    ASSERT_TRUE(named->PutNamed("titles", "small", "after").ok());
  }
  ASSERT_EQ(api.create_index(handle, "NumIdx", "NUM"), 0);
  ASSERT_EQ(api.commit(handle), 0) << api.last_error();

  auto engine = OpenArticles(path);
  std::string_view first, second;
  bool found = false;
  ASSERT_TRUE(engine->GetNamed("titles", "rows", first, found).ok());
  ASSERT_TRUE(found);
  ASSERT_TRUE(engine->GetNamed("titles", "rows", second, found).ok());
  EXPECT_EQ(first.data(), second.data());
  EXPECT_TRUE(first == big);
  ASSERT_TRUE(engine->GetNamed("titles", "small", second, found).ok());
  EXPECT_EQ(second, "after");
  engine->Close();

  // Replaced whole in a change, which writes it anew beside the old pages.
  TempCollection c(TwoArticles());
  std::reverse(big.begin(), big.end());
  ASSERT_TRUE(ChangeNamed(c.database_path(), [&](NamedWriter& w) {
                RETURN_IF_ERROR(w.PutNamed("titles", "rows", big));
                std::reverse(big.begin(), big.end());
                RETURN_IF_ERROR(w.PutNamed("titles", "rows", big));
                return base::Status::Ok();
              }).ok());
  engine = OpenArticles(c.database_path());
  ASSERT_TRUE(engine->GetNamed("titles", "rows", first, found).ok());
  EXPECT_TRUE(found && first == big);
  EXPECT_EQ(TableNums(*engine), (std::vector<std::string>{"7", "42"}));
}

TEST(NamedDatabaseTest, NamesAndKeysOutsideTheirLimitsAreRefused) {
  TempCollection c(TwoArticles());
  struct Case {
    std::string database;
    std::string key;
    int code;
  } const cases[] = {
      {"", "k", base::kInvalidName},
      {std::string(201, 'n'), "k", base::kInvalidName},
      {"db", "", base::kTypeMismatch},
      {"db", std::string(512, 'k'), base::kTypeMismatch},
      {std::string(200, 'n'), std::string(511, 'k'), 0},
  };
  for (const Case& k : cases) {
    const base::Status put = ChangeNamed(
        c.database_path(), [&](NamedWriter& w) { return w.PutNamed(k.database, k.key, "v"); });
    EXPECT_EQ(put.code(), k.code) << k.database.size() << "/" << k.key.size() << ": " << put;
    auto engine = OpenArticles(c.database_path());
    std::string_view value;
    bool found = false;
    const base::Status get = engine->GetNamed(k.database, k.key, value, found);
    EXPECT_EQ(get.code(), k.code) << get;
    EXPECT_EQ(found, k.code == 0);
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Every page of a file with named databases (branch and leaf pages, a value
// on overflow pages) filled with 0xFF, then with zeros, in turn: each open,
// walk and lookup either answers or fails as damage, and never crashes.
TEST(NamedDatabaseTest, DamagedPagesAreDamageNeverACrash) {
  TempCollection c(TwoArticles());
  std::vector<Entry> put;
  for (int i = 0; i < 600; ++i) {
    put.emplace_back("key" + std::to_string(i * 7919 % 1000), std::string(40 + i % 60, 'v'));
  }
  put.emplace_back("overflow", std::string(50000, 'o'));
  ASSERT_TRUE(ChangeNamed(c.database_path(), [&](NamedWriter& w) {
                for (const auto& [k, v] : put) RETURN_IF_ERROR(w.PutNamed("sources", k, v));
                return base::Status::Ok();
              }).ok());
  const std::string good = ReadAll(c.database_path());
  constexpr size_t kPage = 4096;
  ASSERT_GT(good.size() / kPage, 20u);
  TempDir work;
  const std::string damaged = work.File("torvdb.mdb");
  int refused = 0;
  for (const char fill : {'\xff', '\0'}) {
    for (size_t page = 2; page < good.size() / kPage; ++page) {
      std::string bytes = good;
      std::memset(bytes.data() + page * kPage, fill, kPage);
      WriteAll(damaged, bytes);
      std::filesystem::remove(damaged + "-lock");
      auto engine = MakeLoadedEngine();
      const base::Status open = engine->OpenTable(damaged, kArticleTable, ArticleDescription());
      const auto is_damage = [](const base::Status& s) {
        return s.ok() || s.code() == base::kCollectionDamaged ||
               s.code() == base::kDatabaseNeedsRepair;
      };
      ASSERT_TRUE(is_damage(open)) << "page " << page << ": " << open;
      // Every failure names the file it met.
      EXPECT_TRUE(open.ok() || open.detail().find(damaged) != std::string::npos) << open;
      if (!open.ok()) {
        ++refused;
        continue;
      }
      // The walk by one seek an entry, on a table of its own: the walk in
      // runs hands out the same entries and fails with the same words.
      std::vector<Entry> sought;
      base::Status seek_walk = base::Status::Ok();
      {
        auto single = MakeLoadedEngine();
        ASSERT_TRUE(single->OpenTable(damaged, kArticleTable, ArticleDescription()).ok());
        NamedEntry e;
        bool found = false;
        seek_walk = single->SeekNamed("sources", {}, false, e, found);
        while (seek_walk.ok() && found) {
          sought.emplace_back(e.key, e.value);
          seek_walk = single->SeekNamed("sources", e.key, true, e, found);
        }
      }
      std::vector<Entry> in_runs;
      size_t walked = 0;
      const base::Status walk = WalkNamed(*engine, "sources", [&](const NamedEntry& e) {
        walked += e.key.size() + e.value.size();  // reads every byte handed out
        for (char ch : e.value) walked += static_cast<unsigned char>(ch) & 1;
        in_runs.emplace_back(e.key, e.value);
        return base::Status::Ok();
      });
      EXPECT_TRUE(is_damage(walk)) << "page " << page << ": " << walk;
      EXPECT_TRUE(walk.ok() || walk.detail().find(damaged) != std::string::npos) << walk;
      EXPECT_EQ(walk.code(), seek_walk.code()) << "page " << page;
      EXPECT_EQ(walk.detail(), seek_walk.detail()) << "page " << page;
      EXPECT_TRUE(in_runs == sought) << "page " << page << ": " << in_runs.size() << " entries, "
                                     << sought.size() << " by seeks";
      refused += walk.ok() ? 0 : 1;

      for (const auto& [k, v] : put) {
        std::string_view value;
        bool found = false;
        const base::Status get = engine->GetNamed("sources", k, value, found);
        ASSERT_TRUE(is_damage(get)) << "page " << page << ": " << get;
        if (!get.ok()) break;
        for (char ch : value) walked += static_cast<unsigned char>(ch) & 1;
      }
      // The walk a change makes first, over the same damage.
      const base::Status verified = engine->VerifyWhole();
      EXPECT_TRUE(is_damage(verified)) << "page " << page << ": " << verified;
    }
  }
  // Most damage is met: the sweep is no sweep of pages nobody reads.
  EXPECT_GT(refused, 10);
}

// The pages of a large value are counted in the header of its first page,
// which a read of the value never looks at but a writer that replaces it
// frees by: a wrong count is damage to the walk a change makes first.
TEST(NamedDatabaseTest, AWrongPageCountOfALargeValueIsDamageToAChange) {
  TempCollection c(TwoArticles());
  const std::string big(50000, 'o');
  ASSERT_TRUE(ChangeNamed(c.database_path(), [&](NamedWriter& w) {
                return w.PutNamed("titles", "rows", big);
              }).ok());
  std::string bytes = ReadAll(c.database_path());
  constexpr size_t kPage = 4096;
  const uint32_t pages = (16 + big.size() + kPage - 1) / kPage;
  size_t first = 0;
  for (size_t p = 2; p < bytes.size() / kPage && first == 0; ++p) {
    uint16_t flags = 0;
    uint32_t count = 0;
    std::memcpy(&flags, bytes.data() + p * kPage + 10, sizeof flags);
    std::memcpy(&count, bytes.data() + p * kPage + 12, sizeof count);
    if ((flags & 0x04) != 0 && count == pages) first = p;
  }
  ASSERT_NE(first, 0u) << "no first page of the value";
  {
    auto engine = OpenArticles(c.database_path());
    EXPECT_TRUE(engine->VerifyWhole().ok());
  }
  const uint32_t wrong = 1;
  std::memcpy(bytes.data() + first * kPage + 12, &wrong, sizeof wrong);
  WriteAll(c.database_path(), bytes);
  auto engine = OpenArticles(c.database_path());
  std::string_view value;
  bool found = false;
  ASSERT_TRUE(engine->GetNamed("titles", "rows", value, found).ok());
  EXPECT_TRUE(found && value == big);
  const base::Status verified = engine->VerifyWhole();
  EXPECT_EQ(verified.code(), base::kCollectionDamaged) << verified;
  engine->Close();
  const base::Status changed = ChangeNamed(
      c.database_path(), [&](NamedWriter& w) { return w.PutNamed("titles", "rows", "short"); });
  EXPECT_EQ(changed.code(), base::kCollectionDamaged) << changed;
  EXPECT_TRUE(ReadAll(c.database_path()) == bytes) << "the change wrote to a damaged file";
}

}  // namespace
}  // namespace store
