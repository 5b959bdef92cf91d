#include "compact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "store/collection.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace torvdb {
namespace {

// NUM in other stored forms than torvdb writes puts NumIdx out of number
// order; compact still lays the bodies out by number value, equal values
// in NumIdx's order, as a build does.
TEST(CompactTest, LaysBodiesOutByNumberWhateverFormTheNumbersAreStoredIn) {
  struct Case {
    std::vector<std::string> nums;      // as built, in this order
    std::vector<std::string> expected;  // NUM as stored, in body order after compact
  };
  const Case cases[] = {
      {{"43", "7", "9"}, {"     7", "     9", "    43"}},
      {{"000042", "7", "43", "0005"}, {"  0005", "     7", "000042", "    43"}},
      {{"0042", "42", "000042"}, {"    42", "  0042", "000042"}},
  };
  for (const Case& k : cases) {
    std::vector<testing_support::FixtureArticle> articles;
    for (const std::string& num : k.nums) {
      articles.push_back({num, "Title " + num, "P", "1", "OS", "body of " + num + "\n"});
    }
    testing_support::TempCollection c(articles);
    CompactCounts counts;
    const base::Status status = CompactCollection(platform::RealFileSystem(), c.dir(), counts);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(counts.articles, static_cast<int64_t>(k.nums.size()));
    store::Collection opened;
    ASSERT_TRUE(store::OpenCollection(c.dir(), opened).ok());
    std::vector<std::string> by_start;
    ASSERT_TRUE(
        store::WalkIndex(*opened.table, store::kStartIdx, [&](const store::ArticleRecord& r) {
          std::string body(static_cast<std::size_t>(r.LENGTH), '\0');
          RETURN_IF_ERROR(opened.text->Read(r.START, body));
          EXPECT_EQ(body, "body of " + base::Trim(store::Text(r.NUM)) + "\n");
          by_start.push_back(std::string(store::Text(r.NUM)));
          return base::Status::Ok();
        }).ok());
    EXPECT_EQ(by_start, k.expected);
  }
}

}  // namespace
}  // namespace torvdb
