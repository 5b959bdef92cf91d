/*
 * Runs the whole collection check over small collections whose title index has one byte spoiled on
 * disk. The first problem reported must hold the case's text, and each problem must speak of the
 * title index.
 */
#include "check_titles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "store/title_index_format.h"
#include "support/collection_fixture.h"
#include "support/title_index_fixture.h"

namespace torvdb {
namespace {

std::vector<testing_support::FixtureArticle> Articles() {
  return {{"42", "Printer stops", "Writer", "2.1", "Linux", "a\n"},
          {"7", "Screen flickers", "Calc", "1.0", "Linux", "b\n"},
          {"9", "Disk full", "Writer", "1.0", "Linux", "c\n"}};
}

// check names what is wrong with the index, and only then.
TEST(CheckTitleIndexTest, NamesAnIndexThatDisagreesWithItsTable) {
  struct Case {
    std::string_view name;
    std::string key;  // empty: leave the index alone
    std::function<void(std::string&)> spoil;
    std::string_view problem;  // empty: none
  };
  // No article number here ends in 8 and no title starts with X, so these writes do change the
  // value. The offset `nums + 6 + 5` is the last of six digits in the second row. The first row's
  // number is also held against the chunk's key, so spoiling it brings up another message than
  // spoiling the second row's.
  const Case cases[] = {
      {"a sound index", "", {}, ""},
      {"a title changed", store::TitleChunkKey(0),
       [](std::string& c) { c[testing_support::PlacesOf(c).text] = 'X'; },
       "row 1 is not the record ProductIdx has there"},
      {"a number changed", store::TitleChunkKey(0),
       [](std::string& c) { c[testing_support::PlacesOf(c).nums + 6 + 5] = '8'; },
       "row 2 is not the record"},
      {"the first row's number (its chunk's key)", store::TitleChunkKey(0),
       [](std::string& c) { c[testing_support::PlacesOf(c).nums + 5] = '8'; },
       "first key is not its first row's"},
      {"a row's end out of place", store::TitleChunkKey(0),
       [](std::string& c) { c[testing_support::PlacesOf(c).nums - 8] = 100; },
       "a title out of its place"},
      {"the head's count", std::string(store::kTitleHeadKey), [](std::string& h) { h[4] ^= 1; },
       "Collection damaged"},
      {"another table's binding", std::string(store::kTitleHeadKey),
       [](std::string& h) { h[12] ^= 1; }, "written for another state of the table"},
  };
  for (const Case& k : cases) {
    // Made anew for each case, so one case's damage can't reach the next.
    testing_support::TempCollection c(Articles());
    if (!k.key.empty()) {
      ASSERT_TRUE(testing_support::EditTitleValue(c.database_path(), k.key, k.spoil).ok());
    }
    CheckReport report;
    ASSERT_TRUE(CheckCollection(c.dir(), report).ok()) << k.name;
    if (k.problem.empty()) {
      // The streamed message is evaluated only when the expectation fails, and then `problems` has
      // a front.
      EXPECT_TRUE(report.problems.empty()) << k.name << ": " << report.problems.front();
      continue;
    }
    // An assertion rather than an expectation, because the lines below call front(), which needs
    // an element.
    ASSERT_FALSE(report.problems.empty()) << k.name;
    EXPECT_NE(report.problems.front().find(k.problem), std::string::npos)
        << k.name << ": " << report.problems.front();
    for (const std::string& problem : report.problems) {
      EXPECT_NE(problem.find("title index"), std::string::npos) << k.name << ": " << problem;
    }
  }
}

}  // namespace
}  // namespace torvdb
