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
      RunTool({"build", "--product", "P", "--version", "1", "--os", "L", "--out", c, docs});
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
  ASSERT_EQ(RunTool({"sample", "--articles", "3", "--out", sample}).status, 0);
  const auto listed = RunTool({"list", "--format", "json", sample});
  EXPECT_EQ(nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n'))).size(), 7u);
  const std::string number =
      nlohmann::json::parse(listed.out.substr(0, listed.out.find('\n'))).at("number");
  const auto unknown = RunTool({"show", "--origin", number, sample});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("does not know where Q"), std::string::npos) << unknown.err;
}

}  // namespace
}  // namespace torvdb
