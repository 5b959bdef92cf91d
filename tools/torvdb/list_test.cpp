// torvdb list through the real program: every article, in ProductIdx order,
// in the forms torvdb search prints.
#include "list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::ScopedEnv;

// Cuts the output at LF. The LF that ends the last line adds no empty entry: "a\nb\n" gives two
// lines, so the size checks below count records exactly.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ListTest, EveryArticleInProductIdxOrderWithNoLimit) {
  // More than the searches' 200, in an order other than the numbers'.
  std::vector<FixtureArticle> articles;
  // Products run from "Product 999" for number 1 down to "Product 750" for number 250. All have
  // three digits, so sorted as text they reverse the order of insertion, and a listing in stored
  // order would fail.
  for (int i = 1; i <= 250; ++i) {
    articles.push_back({std::to_string(i), "Title " + std::to_string(i),
                        "Product " + std::to_string(1000 - i), "V", "O", "body\n"});
  }
  TempCollection c(articles);
  const auto text = RunTool({"list", c.dir()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::vector<std::string> lines = SplitLines(text.out);
  ASSERT_EQ(lines.size(), 250u);
  EXPECT_EQ(lines.front(), "Q250\tTitle 250");
  EXPECT_EQ(lines.back(), "Q1\tTitle 1");

  const auto tsv = RunTool({"list", "--format", "tsv", c.dir()});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  // The last two fields are the body's start, counted from 1, and its length. The 249 bodies
  // before this one take 5 bytes each, so it starts at 249 * 5 + 1 = 1246.
  EXPECT_EQ(SplitLines(tsv.out).front(), "250\tTitle 250\tProduct 750\tV\tO\t1246\t5");
}

// list --format json is the very form of search --format json: the same
// article gives the same line.
TEST(ListTest, JsonLinesAsSearchPrintsThem) {
  const ScopedEnv locale("LC_ALL", "C.UTF-8");
  // Two articles share the product "Chart", so NUM has to decide between them. The bytes 0x81 and
  // 0x1b test the conversion from CP437 and the handling of a control character.
  TempCollection c({{"7", "Printer stops", "Writer", "2.1", "OS", "a\n"},
                    {"42", "M\x81ller \x1b[2J", "Chart", "1.0", "OS", "bb\n"},
                    {"000042", "Leading zeros", "Chart", "1.0", "OS", ""}});
  const auto list = RunTool({"list", "--format", "json", c.dir()});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<std::string> lines = SplitLines(list.out);
  ASSERT_EQ(lines.size(), 3u) << list.out;
  std::vector<nlohmann::json> parsed;
  for (const std::string& line : lines) parsed.push_back(nlohmann::json::parse(line));
  // NUM as stored: "    42" comes before "000042".
  EXPECT_EQ(parsed[1].at("number"), "000042");
  // In CP437 0x81 is "ü" and 0x1b has the glyph U+2190, so ESC does not come out as a control
  // byte. The body of 7 fills bytes 1 and 2, which puts this one at 3.
  EXPECT_EQ(parsed[0], nlohmann::json::parse(R"({"number": "42", "title": "Müller \u2190[2J",
      "product": "Chart", "version": "1.0", "os": "OS", "start": 3, "length": 3})"));
  EXPECT_EQ(parsed[2].at("title"), "Printer stops");

  const auto search = RunTool({"search", "--title", "muller", "--format", "json", c.dir()});
  EXPECT_EQ(search.status, 1);  // bytes from 128 up never match
  const auto printer = RunTool({"search", "--title", "printer", "--format", "json", c.dir()});
  EXPECT_EQ(printer.out, lines[2] + "\n");
}

TEST(ListTest, AnEmptyCollectionListsNothingAndNoneIsAFailure) {
  TempCollection empty({});
  const auto run = RunTool({"list", empty.dir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  TempDir none;
  const auto missing = RunTool({"list", none.path()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open the collection in " + none.path()), std::string::npos)
      << missing.err;
  // The failed open must not leave files behind in the directory.
  EXPECT_TRUE(torvdb_testing::Entries(none.path()).empty());
  // The collection itself opens, as the run above shows; the unknown format alone gives 2.
  EXPECT_EQ(RunTool({"list", "--format", "csv", empty.dir()}).status, 2);
}

// A full disk under the output is an error, not a silent success, and says
// "Disk full" as every other full disk does.
TEST(ListTest, AnOutputThatCannotBeWrittenIsAnError) {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= 300; ++i) {
    articles.push_back({std::to_string(i), "Title " + std::to_string(i), "P", "V", "O", "x\n"});
  }
  TempCollection c(articles);
  // /dev/full opens like a file but fails writes with ENOSPC, so a full disk can be tested without
  // filling one.
  const int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  TempDir scratch;
  const std::string err_path = scratch.path() + "/err";
  // search answers 2 here because its 1 already says that nothing matched.
  for (const auto& [args, status] : {std::pair<std::vector<std::string>, int>{{"list", c.dir()}, 1},
                                     {{"search", "--title", "title", "--limit", "0", c.dir()}, 2},
                                     {{"show", "7", c.dir()}, 1},
                                     {{"show", "--raw", "7", c.dir()}, 1}}) {
    // O_TRUNC empties the file for each run, so the message of the command before cannot satisfy
    // the check.
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = torvdb_testing::StartTool(args, full, err);
    close(err);
    int wait_status = 0;
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_EQ(torvdb_testing::DecodeWaitStatus(wait_status), status) << args[0];
    EXPECT_NE(torvdb_testing::ReadBytes(err_path).find("Disk full (standard output"),
              std::string::npos)
        << args[0] << ": " << torvdb_testing::ReadBytes(err_path);
  }
  close(full);
}

}  // namespace
}  // namespace torvdb
