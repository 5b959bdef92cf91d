// torvdb search and show through the real program on small collections.
#include "query.h"

#include <gtest/gtest.h>

#include "search/export.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;
using torvdb_testing::RunTool;

TEST(QueryTest, TitleSearchListsHitsInProductIdxOrder) {
  // ProductIdx orders by PRODUCT, VER, OS, NUM.
  TempCollection c({{"7", "Printer stops", "Writer", "2.1", "OS", "a\n"},
                    {"42", "  Chart colours  ", "Chart", "1.0", "OS", "b\n"},
                    {"100", "PRINTER setup", "Alpha", "1.0", "OS", "c\n"},
                    {"999999", "no match here", "Alpha", "0.9", "OS", "d\n"},
                    {"5", "Printing", "Writer", "2.0", "OS", "e\n"}});
  const auto printer = RunTool({"search", "--title", "printer", c.dir()});
  EXPECT_EQ(printer.status, 0) << printer.err;
  EXPECT_EQ(printer.out, "Q100\tPRINTER setup\nQ7\tPrinter stops\n");
  const auto print = RunTool({"search", "--title", " PRINT ", c.dir()});
  EXPECT_EQ(print.out, "Q100\tPRINTER setup\nQ5\tPrinting\nQ7\tPrinter stops\n");
  const auto trimmed = RunTool({"search", "--title", "chart", c.dir()});
  EXPECT_EQ(trimmed.out, "Q42\tChart colours\n");
  const auto none = RunTool({"search", "--title", "fax", c.dir()});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No records matched\n");
}

TEST(QueryTest, ContentSearchListsEachArticleOnceInFileOrder) {
  TempCollection c({{"3", "Third", "P", "V", "O", "modem and modem again\n"},
                    {"1", "First", "P", "V", "O", "no match\n"},
                    {"2", "Second", "P", "V", "O", "the MODEM"},
                    {"4", "Fourth", "P", "V", "O", "mo"},
                    {"5", "Fifth", "P", "V", "O", "dem split across two bodies\n"}});
  const auto run = RunTool({"search", "--content", "Modem", c.dir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Q3\tThird\nQ2\tSecond\n");
}

TEST(QueryTest, TheLimitOf200IsReportedOnlyPastIt) {
  for (const int count : {200, 201, 250}) {
    SCOPED_TRACE(count);
    std::vector<FixtureArticle> articles;
    for (int i = 1; i <= count; ++i) {
      articles.push_back(
          {std::to_string(i), "Match " + std::to_string(i), "P", "V", "O", "keyword inside\n"});
    }
    TempCollection c(articles);
    for (const char* mode : {"--title", "--content"}) {
      const auto run = RunTool({"search", mode, mode[2] == 't' ? "match" : "keyword", c.dir()});
      ASSERT_EQ(run.status, 0) << run.err;
      const auto lines = std::count(run.out.begin(), run.out.end(), '\n');
      const bool over = count > 200;
      EXPECT_EQ(lines, over ? 201 : 200) << mode;
      const std::string message = "More than 200 records matched - only first 200 will be shown\n";
      EXPECT_EQ(run.out.size() >= message.size() &&
                    run.out.compare(run.out.size() - message.size(), message.size(), message) == 0,
                over)
          << mode;
    }
  }
}

TEST(QueryTest, ShowWritesTheArticleFileBytes) {
  const std::string body = "line one\nline two\r\n\nlast";
  search::BuildDisclaimer();
  TempCollection c(
      {{"12", "Shown", "P", "V", "O", "other\n"}, {"123", "Shown", "P", "V", "O", body}});
  const auto run = RunTool({"show", "123", c.dir()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, search::ArticleFileBytes(body));
  EXPECT_EQ(run.out.rfind("line one\r\nline two\r\r\n\r\nlast\r\n", 0), 0u);
  EXPECT_EQ(run.out.substr(run.out.size() - search::Disclaimer.size()), search::Disclaimer);

  // As retrieval by number: the digits as typed, so 0123 is not 123.
  for (const char* missing : {"0123", "124"}) {
    const auto miss = RunTool({"show", missing, c.dir()});
    EXPECT_EQ(miss.status, 1);
    EXPECT_EQ(miss.out, "");
    EXPECT_NE(miss.err.find("Document number Q" + std::string(missing) +
                            " does not exist in the database"),
              std::string::npos)
        << miss.err;
  }
}

TEST(QueryTest, AnEmptyBodyShowsAsOneEmptyLine) {
  TempCollection c({{"1", "Empty", "P", "V", "O", ""}});
  search::BuildDisclaimer();
  const auto run = RunTool({"show", "1", c.dir()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "\r\n" + search::Disclaimer);
}

TEST(QueryTest, ADirectoryWithoutACollectionIsAFailureAndStaysEmpty) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "--title", "x", dir.path()},
        std::vector<std::string>{"search", "--content", "x", dir.path()},
        std::vector<std::string>{"show", "1", dir.path()}}) {
    const auto run = RunTool(args);
    EXPECT_EQ(run.status, 1) << args[0];
    EXPECT_NE(run.err.find("cannot open the collection in " + dir.path()), std::string::npos)
        << run.err;
  }
  EXPECT_TRUE(torvdb_testing::Entries(dir.path()).empty());
}

}  // namespace
}  // namespace torvdb
