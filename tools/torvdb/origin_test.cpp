// Where an article came from (show --origin, the JSON of list and search),
// through the real program.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

TEST(KnownSourcesTest, ShowAndJsonSayWhereAnArticleCameFrom) {
  TempDir dir;
  const std::string docs = dir.File("docs");
  const std::string c = dir.File("c");
  WriteBytes(docs + "/guide/start.md", "# Start\n");
  WriteBytes(docs + "/kb.txt", intake::FormatSource("42", "Printer", "P", "V", "O", "body\n"));
  const auto built =
      RunTool({"build", "--product", "P", "--product-version", "1", "--os", "L", "-C", c, docs});
  ASSERT_EQ(built.status, 0) << built.err;
  const auto origin = RunTool({"show", "--origin", "43", c});
  EXPECT_EQ(origin.status, 0) << origin.err;
  EXPECT_EQ(origin.out, "docs/guide/start.md\n");
  EXPECT_EQ(RunTool({"show", "--origin", "42", c}).out, "docs/kb.txt\n");

  const auto list = RunTool({"list", "--format", "json", c});
  ASSERT_EQ(list.status, 0) << list.err;
  std::map<std::string, std::string> sources;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json article = nlohmann::json::parse(line);
    sources[article.at("number")] = article.at("source");
  }
  EXPECT_EQ(sources, (std::map<std::string, std::string>{{"42", "docs/kb.txt"},
                                                         {"43", "docs/guide/start.md"}}));
  const auto search = RunTool({"search", "--title", "start", "--format", "json", c});
  EXPECT_EQ(nlohmann::json::parse(search.out).at("source"), "docs/guide/start.md");

  // A collection that remembers no sources keeps its seven keys, and
  // --origin says it does not know.
  const std::string sample = dir.File("sample");
  ASSERT_EQ(RunTool({"sample", "--articles", "3", "-C", sample}).status, 0);
  const auto listed = RunTool({"list", "--format", "json", sample});
  EXPECT_EQ(nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n'))).size(), 7u);
  const std::string number =
      nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n'))).at("number");
  const auto unknown = RunTool({"show", "--origin", number, sample});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("does not know where Q"), std::string::npos) << unknown.err;
}

// A path may hold any bytes but "/" and NUL: show --origin, --lines
// --source-names and the text forms print it by the one escaping rule, so
// a word joiner, a backslash, a control or a byte of no character can
// neither hide nor pass for another name.
TEST(KnownSourcesTest, PathsArePrintedByTheOneEscapingRule) {
  torvdb_testing::ScopedEnv locale("LC_ALL", "C.UTF-8");
  TempDir dir;
  const std::string docs = dir.File("docs");
  const std::string c = dir.File("c");
  const std::string name =
      "a\\b\u2060c\x01"
      "d\xff.md";
  WriteBytes(docs + "/" + name, "# Joiner\n\nthe modem here\n");
  WriteBytes(docs + "/kb.txt", intake::FormatSource("42", "Plain", "P", "V", "O", "modem\n"));
  const auto built =
      RunTool({"build", "--product", "P", "--product-version", "1", "--os", "L", "-C", c, docs});
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string shown = "docs/a\\\\b\\xe2\\x81\\xa0c\\x01d\\xff.md";
  EXPECT_EQ(RunTool({"show", "--origin", "Q43", c}).out, shown + "\n");
  const auto named = RunTool({"search", "--content", "modem", "--lines", "--source-names", c});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out,
            "Q42\tPlain\ndocs/kb.txt:1:modem\nQ43\tJoiner\n" + shown + ":4:the modem here\n");
  const auto by_number = RunTool({"search", "--content", "modem", "--lines", c});
  EXPECT_EQ(by_number.out, "Q42\tPlain\nQ42:1:modem\nQ43\tJoiner\nQ43:4:the modem here\n");
}

}  // namespace
}  // namespace torvdb
