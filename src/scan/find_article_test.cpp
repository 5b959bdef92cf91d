#include "scan/find_article.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "store/record.h"
#include "support/fake_store.h"
#include "support/scan_fixture.h"

namespace scan {
namespace {

using scan_testing::Article;
using scan_testing::InstalledCollection;

TEST(FindArticleTest, LooksUpTheStoredFormOfTheNumber) {
  InstalledCollection c({Article("42", "Forty-two", "b42"), Article("000043", "Padded", "b43"),
                         Article("123", "Hundred", "b123"), Article("999998", "Six digits", "b6")});
  ASSERT_TRUE(c.ok());
  struct Case {
    std::string typed;
    bool found;
    std::string title;
  };
  // The key is padded with blanks to the field's six places, so "42" finds "    42" while "000042"
  // and "43" miss; "999" must not find 999998 by its beginning.
  const std::vector<Case> cases = {
      {"42", true, "Forty-two"},  {"000042", false, ""},  // blanks, not zeros, in front
      {"000043", true, "Padded"}, {"43", false, ""},        {"999998", true, "Six digits"},
      {"999", false, ""},         {"123", true, "Hundred"},
  };
  for (const Case& k : cases) {
    store::ArticleRecord record{};
    // Starts as the opposite of the expected answer, so a `found` that is never set fails the
    // case.
    bool found = !k.found;
    ASSERT_TRUE(FindArticle(c.table(), k.typed, record, found).ok()) << k.typed;
    EXPECT_EQ(found, k.found) << k.typed;
    if (k.found) {
      EXPECT_EQ(base::Trim(store::Text(record.TITLE)), k.title);
    }
  }
}

// The retrieve's failure is a missing article, as the program has always
// counted it, but for damage met on the way: that is told as damage.
TEST(FindArticleTest, DamageMetInTheRetrieveIsNoMissingArticle) {
  const struct {
    int code;
    bool fails;
  } cases[] = {{base::kNoCurrentRecord, false},
               {base::kDeviceIoError, false},
               {base::kCollectionDamaged, true}};
  for (const auto& k : cases) {
    testing_support::MemoryStore store =
        testing_support::MemoryStoreOf({{"42", "Forty-two", "P", "1", "OS", "b"}});
    testing_support::FaultyEngine table(std::move(store.table));
    ASSERT_TRUE(store::OpenArticleTable(table, "").ok());
    // Set up after the table is opened, so the fault is left for FindArticle's retrieve.
    table.FailNth(testing_support::EngineOp::kRetrieve, 1, k.code);
    store::ArticleRecord record{};
    bool found = true;
    const base::Status status = FindArticle(table, "42", record, found);
    // Only damage comes out as a status; the other two codes are swallowed and leave 0.
    EXPECT_EQ(status.code(), k.fails ? k.code : 0) << k.code;
    EXPECT_FALSE(found) << k.code;
  }
}

}  // namespace
}  // namespace scan
