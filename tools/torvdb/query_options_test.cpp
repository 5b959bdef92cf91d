// torvdb search's --context, --rank and the refusals of the options that
// go together, through the real program on small collections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempCollection;
using torvdb_testing::RunTool;
using torvdb_testing::ScopedEnv;

// N lines around each matching line; groups that touch or overlap run
// together, the others are parted by "--" as grep -C parts them; the
// limit on lines counts matching lines only; a word inside a longer one
// is no match with --word.
TEST(QueryOptionsTest, ContextShowsTheLinesAroundEachMatch) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  TempCollection c({{"7", "Seven", "P", "V", "O",
                     "l1\nl2 disk\nl3\nl4\nl5\nl6\nl7 disk\nl8 disk\nl9\nl10 diskette\nl11"}});
  const auto one =
      RunTool({"search", "--content", "disk", "--lines=all", "--context", "1", c.dir()});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "Q7\tSeven\n"
            "Q7-1-l1\nQ7:2:l2 disk\nQ7-3-l3\n--\n"
            "Q7-6-l6\nQ7:7:l7 disk\nQ7:8:l8 disk\nQ7-9-l9\nQ7:10:l10 diskette\nQ7-11-l11\n");
  const auto word =
      RunTool({"search", "--content", "disk", "--word", "--lines", "--context", "2", c.dir()});
  EXPECT_EQ(word.out,
            "Q7\tSeven\n"
            "Q7-1-l1\nQ7:2:l2 disk\nQ7-3-l3\nQ7-4-l4\n"  // 4 and 5 follow on: no "--"
            "Q7-5-l5\nQ7-6-l6\nQ7:7:l7 disk\nQ7:8:l8 disk\nQ7-9-l9\nQ7-10-l10 diskette\n");
  // Three matching lines by default; the context of the last one shown.
  const auto few = RunTool({"search", "--content", "disk", "--lines", "--context", "0", c.dir()});
  EXPECT_EQ(few.out, "Q7\tSeven\nQ7:2:l2 disk\nQ7:7:l7 disk\nQ7:8:l8 disk\n");
  const auto tsv = RunTool(
      {"search", "--content", "l3", "--lines", "--context", "1", "--format", "tsv", c.dir()});
  EXPECT_EQ(tsv.out,
            "7\tSeven\tP\tV\tO\t1\t58\t2\tl2 disk\tcontext\n"
            "7\tSeven\tP\tV\tO\t1\t58\t3\tl3\tmatch\n"
            "7\tSeven\tP\tV\tO\t1\t58\t4\tl4\tcontext\n");
  const auto json = RunTool(
      {"search", "--content", "l11", "--lines", "--context", "5", "--format", "json", c.dir()});
  const nlohmann::json object = nlohmann::json::parse(json.out);
  ASSERT_EQ(object["matches"].size(), 6u);  // no line after the last
  EXPECT_EQ(object["matches"][0],
            nlohmann::json::parse(R"({"line": 6, "text": "l6", "context": true})"));
  EXPECT_EQ(object["matches"][5], nlohmann::json::parse(R"({"line": 11, "text": "l11"})"));
}

// Best first: the body that repeats the keyword in fewer bytes, a title
// that names it, a rarer keyword; equal scores keep the table's order;
// --limit keeps the best and the notice counts the rest.
TEST(QueryOptionsTest, RankPutsTheMostRelevantFirst) {
  const std::string filler(300, '.');
  TempCollection c({{"1", "Other", "P", "V", "O", "printer " + filler + "\n"},
                    {"2", "Other", "P", "V", "O", "printer printer printer " + filler + "\n"},
                    {"3", "Printer help", "P", "V", "O", "printer " + filler + "\n"},
                    {"4", "Other", "P", "V", "O", "printer " + filler + "\n"},
                    {"5", "Other", "P", "V", "O", "toner and printer " + filler + "\n"},
                    {"6", "Other", "P", "V", "O", "nothing " + filler + "\n"}});
  const auto plain = RunTool({"search", "--content", "printer", "--rank", c.dir()});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "Q3\tPrinter help\nQ2\tOther\nQ1\tOther\nQ4\tOther\nQ5\tOther\n");
  // Any of two: the one holding the rare keyword as well comes first.
  const auto any = RunTool({"search", "--content", "printer", "--content", "toner", "--any",
                            "--rank", "--limit", "2", c.dir()});
  EXPECT_EQ(any.out, "Q5\tOther\nQ3\tPrinter help\n");
  EXPECT_NE(any.err.find("(3 more; --limit 0 shows all)"), std::string::npos) << any.err;

  const auto json = RunTool(
      {"search", "--content", "printer", "--rank", "--format", "json", "--limit", "0", c.dir()});
  std::istringstream lines(json.out);
  double last = 1e9;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const nlohmann::json object = nlohmann::json::parse(line);
    ASSERT_TRUE(object["score"].is_number()) << line;
    EXPECT_LE(object["score"].get<double>(), last);
    EXPECT_GT(object["score"].get<double>(), 0);
    last = object["score"].get<double>();
  }
  EXPECT_EQ(count, 5);
  const auto tsv = RunTool({"search", "--content", "toner", "--rank", "--format", "tsv", c.dir()});
  EXPECT_EQ(tsv.out.rfind("5\tOther\tP\tV\tO\t", 0), 0u) << tsv.out;
  EXPECT_EQ(std::count(tsv.out.begin(), tsv.out.end(), '\t'), 7) << tsv.out;
  // Titles alone: the shorter title that holds it is the closer match.
  const auto titles = RunTool({"search", "--title", "other", "--title", "help", "--any", "--rank",
                               "--limit", "1", c.dir()});
  EXPECT_EQ(titles.out, "Q3\tPrinter help\n");
}

TEST(QueryOptionsTest, OptionsThatDoNotGoTogetherAreRefused) {
  TempCollection c({{"1", "One", "P", "V", "O", "disk\n"}});
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--content", "disk", "--context", "2"}, "--context goes with --lines"},
      {{"--content", "disk", "--lines", "--context", "x"}, "--context wants a whole number"},
      {{"--content", "disk", "--rank", "--stop-at-limit"}, "--rank weighs every hit"},
      {{"--content", "disk", "--not", " "}, "--not: keyword is empty"},
      {{"--content", "disk", "--os", ""}, "--os: keyword is empty"},
  };
  for (const Case& k : cases) {
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back(c.dir());
    const auto run = RunTool(args);
    EXPECT_EQ(run.status, 2) << k.message;
    EXPECT_NE(run.err.find(k.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace torvdb
