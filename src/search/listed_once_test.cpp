// The content search lists each article once, however often its body holds
// the keyword and however the occurrences fall across the scan's blocks;
// an article is known by its NUM, so a second record of the same number is
// no new hit either (nor a 201st). On the in-memory store: the bodies here
// run to megabytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/content_search.h"
#include "search/scan.h"
#include "search/search_fixture.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/fake_store.h"
#include "support/screen_text.h"

namespace search {
namespace {

using search_testing::Article;
using testing_support::FixtureArticle;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A body of `size` filler bytes with `keyword` starting at each of `at`.
std::string BodyWith(std::size_t size, std::string_view keyword, std::vector<std::size_t> at) {
  std::string body(size, '.');
  for (std::size_t offset : at) body.replace(offset, keyword.size(), keyword);
  return body;
}

class ListedOnceTest : public testing_support::FramedConsoleTest {
 protected:
  ~ListedOnceTest() override {
    store::ArticleTable.reset();
    store::ArticleText.reset();
    search_testing::ResetSearchState();
  }

  // Runs the content search for "disk" over `articles`, leaving the list
  // with ESC (and nothing else: a message would need a key of its own).
  std::vector<std::string> Search(const std::vector<FixtureArticle>& articles) {
    search_testing::ResetSearchState();
    testing_support::MemoryStore memory = testing_support::MemoryStoreOf(articles);
    EXPECT_TRUE(store::OpenArticleTable(*memory.table, "").ok());
    store::ArticleTable = std::move(memory.table);
    store::ArticleText = std::move(memory.text);
    keyboard.Type("disk\r");
    keyboard.Push("\x1b");
    const base::Status status = ContentSearch();
    EXPECT_TRUE(status.ok()) << status;
    EXPECT_EQ(keyboard.pending(), 0u);
    return search_testing::HitNumbers();
  }
};

TEST_F(ListedOnceTest, AnArticleHoldingTheKeywordInSeveralPlaces) {
  // In one 1024-byte chunk, in the next, across the scan's 1 MiB block
  // (the body starts at file offset 2), in the block after, and at the end
  // of the body.
  const std::size_t size = 2 * kMiB + 100;
  const std::string body =
      BodyWith(size, "DISK", {10, 20, 1030, kMiB - 4, kMiB + 1, 2 * kMiB + 5, size - 4});
  EXPECT_EQ(Search({Article("1", "t", "no"), Article("2", "t", body), Article("3", "t", "disk")}),
            (std::vector<std::string>{"2", "3"}));
}

TEST_F(ListedOnceTest, ASecondRecordOfTheSameNumber) {
  EXPECT_EQ(Search({Article("5", "t", "disk"), Article("6", "t", "none"),
                    Article("5", "t", "disk again"), Article("7", "t", "a disk"),
                    Article("000005", "t", "disk")}),  // "000005" is another NUM than "     5"
            (std::vector<std::string>{"5", "7", "000005"}));
}

// 200 distinct articles, then more records of numbers already held: the
// list is full but nothing new was met, so no message.
TEST_F(ListedOnceTest, RepeatedNumbersAreNoTwoHundredAndFirstHit) {
  std::vector<FixtureArticle> articles;
  for (int n = 1; n <= 200; ++n) articles.push_back(Article(std::to_string(n), "t", "disk"));
  for (int n = 1; n <= 3; ++n) articles.push_back(Article(std::to_string(n), "t", "disk"));
  EXPECT_EQ(Search(articles).size(), 200u);
  EXPECT_EQ(store::HitCount, 200);
  for (const platform::Frame& seen : keyboard.screens_at_wait) {
    EXPECT_EQ(testing_support::RowText(seen, 24).find(kOverLimitMessage), std::string::npos);
  }
}

}  // namespace
}  // namespace search
