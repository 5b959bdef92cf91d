// The engine's index build on real collections: however small its memory
// budget (the engine's TORVISAM_SORT_MEMORY), and so however many sorted
// runs it merges from disk, a build writes the same files, byte for byte,
// as one that sorts every index in memory at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "store/collection.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::TempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `articles` small articles under a budget of `sort_memory` bytes (empty:
// the default) in `dir`. Numbers come out of order and products, versions
// and systems repeat, so ProductIdx and NumIdx are sorted and StartIdx
// (ascending as written) is taken as it stands.
void BuildMany(const std::string& dir, int articles, const char* sort_memory) {
  struct Unset {
    ~Unset() { unsetenv("TORVISAM_SORT_MEMORY"); }
  } unset_afterwards;
  if (sort_memory != nullptr) {
    setenv("TORVISAM_SORT_MEMORY", sort_memory, 1);
  } else {
    unsetenv("TORVISAM_SORT_MEMORY");
  }
  static const char* const kProducts[] = {"Writer", "Calc", "Mailer", "Draw", "Aardvark"};
  static const char* const kVersions[] = {"1.0", "2.1", ""};
  static const char* const kSystems[] = {"Linux", "DOS", "Unix", "OS/2"};
  CollectionBuilder builder;
  ASSERT_TRUE(builder.Begin(dir).ok());
  uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int i = 0; i < articles; ++i) {
    // 7919 is prime to 1000000: every number once over 1000000 articles.
    const std::string number = std::to_string((static_cast<int64_t>(i) * 7919 + 17) % 1000000);
    const ArticleRecord record =
        MakeRecord(number, "Title " + std::to_string(next() % 1000), kProducts[next() % 5],
                   kVersions[next() % 3], kSystems[next() % 4], 0, 0);
    ASSERT_TRUE(builder.Add(record, std::string(next() % 40, 'a' + i % 26)).ok());
  }
  const base::Status status = builder.Commit();
  ASSERT_TRUE(status.ok()) << status;
}

TEST(IndexBuildTest, TinyBudgetsMergeRunsIntoTheSameCollection) {
  // 60000 articles pass one write batch of the engine (50000 entries), so
  // the piecewise read of an index in insertion order crosses a commit.
  constexpr int kArticles = 60000;
  TempDir reference;
  BuildMany(reference.path(), kArticles, nullptr);  // one run per index, in memory
  const std::string table = Contents(reference.File(std::string(kDatabaseFile)));
  const std::string text = Contents(reference.File(std::string(kTextFileName)));
  ASSERT_FALSE(table.empty());

  struct Case {
    int articles;
    const char* sort_memory;
    const char* what;
  };
  const Case kCases[] = {
      {kArticles, "4000000", "a few runs, one merge"},
      {kArticles, "60000", "hundreds of runs, merged in rounds"},
      {kArticles, "1", "one entry a run, merged two at a time"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    BuildMany(dir.path(), c.articles, c.sort_memory);
    EXPECT_TRUE(Contents(dir.File(std::string(kDatabaseFile))) == table);
    EXPECT_TRUE(Contents(dir.File(std::string(kTextFileName))) == text);
  }
}

}  // namespace
}  // namespace store
