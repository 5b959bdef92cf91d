// HTML sources: each fixture in testdata/html shows one rule; NAME.txt
// beside NAME.html is its body as the collection stores it, written in UTF-8
// so it reads in an editor (the collection holds the code page 437 bytes).
// TORVDB_UPDATE_TESTDATA=1 rewrites the .txt files from the parser, to be
// read over before they are committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "encoding.h"
#include "source.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using torvdb_testing::ReadBytes;
using torvdb_testing::WriteBytes;

const std::string kDir = std::string(TORVDB_TESTDATA) + "/html/";

using Parsed = torvdb_testing::ParsedSource;

Parsed ParseFixture(const std::string& name, const SourceOptions& options = {}) {
  return torvdb_testing::ParseSourceFile(kDir + name, options);
}

TEST(HtmlTest, EveryFixtureGivesItsText) {
  const bool update = std::getenv("TORVDB_UPDATE_TESTDATA") != nullptr;
  int fixtures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kDir)) {
    if (entry.path().extension() != ".html") continue;
    ++fixtures;
    const std::string name = entry.path().filename().string();
    SourceOptions options;
    options.number_from_name = true;
    const Parsed p = ParseFixture(name, options);
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle)
        << name << ": " << (p.errors.empty() ? "" : p.errors[0].ToString());
    const std::string expected_path = kDir + entry.path().stem().string() + ".txt";
    const std::string body = ConvertCp437ToUtf8(p.article.body);
    if (update) WriteBytes(expected_path, body);
    EXPECT_EQ(body, ReadBytes(expected_path)) << name;
    for (const std::string_view line : {std::string_view(p.article.body)}) {
      std::size_t start = 0;
      while (start < line.size()) {
        const std::size_t end = std::min(line.find('\n', start), line.size());
        // Only <pre> lines and words longer than a line may pass the width.
        const std::string_view text = line.substr(start, end - start);
        if (name != "pre.html" && text.find(' ') != std::string_view::npos) {
          EXPECT_LE(end - start, 78u) << name << ": " << line.substr(start, end - start);
        }
        start = end + 1;
      }
    }
  }
  EXPECT_GE(fixtures, 10);
}

TEST(HtmlTest, FieldsFromTitleH1AndMeta) {
  const struct {
    std::string file;
    std::string number, title, product, version, os;
  } kCases[] = {
      {"title_from_title.html", "101", "Printer stops after page one", "Writer", "2.1", "Linux"},
      {"title_from_h1.html", "102", "Scanner not found", "Writer", "2.1", "Linux"},
      {"meta_fields.html", "103", "Meta fields", "Example Mail", "", "Windows 11"},
      {"entities.html", "104", "Caf\x82 & \"bar\" - <ok>", "P", "1", "O"},
      {"KB004711.html", "4711", "Number from the file name", "P", "1", "O"},
  };
  for (const auto& c : kCases) {
    SourceOptions options;
    options.number_from_name = true;
    const Parsed p = ParseFixture(c.file, options);
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle) << c.file;
    EXPECT_EQ(p.article.number, c.number) << c.file;
    EXPECT_EQ(p.article.title, c.title) << c.file;
    EXPECT_EQ(p.article.product, c.product) << c.file;
    EXPECT_EQ(p.article.version, c.version) << c.file;
    EXPECT_EQ(p.article.os, c.os) << c.file;
  }
}

TEST(HtmlTest, AMissingNumberIsAnErrorWithoutNumberFromName) {
  const Parsed p = ParseFixture("KB004711.html");
  EXPECT_EQ(p.outcome, SourceOutcome::kRefused);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].text, "missing <meta name=\"number\" content=\"...\">");
  EXPECT_GT(p.errors[0].line, 0);
}

// The realistic page: UTF-8 with curly quotes, dashes and one character
// without a form (the check mark), reported on its line of the page.
TEST(HtmlTest, AHelpDeskPage) {
  const Parsed p = ParseFixture("helpdesk_vpn_article.html");
  ASSERT_EQ(p.outcome, SourceOutcome::kArticle);
  EXPECT_EQ(p.article.number, "20417");
  EXPECT_EQ(p.article.title, "VPN client disconnects every 10 minutes - Knowledge Base");
  EXPECT_EQ(p.article.version, "5.2 - 5.4");
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0].line, 52);
  EXPECT_NE(p.warnings[0].text.find("U+2713"), std::string::npos);
  SourceOptions strict;
  strict.strict = true;
  EXPECT_EQ(ParseFixture("helpdesk_vpn_article.html", strict).outcome, SourceOutcome::kRefused);
}

// The parser's time grows with the square of the nesting: a page nested
// past any real one is refused before it is parsed, at once.
TEST(HtmlTest, AbsurdNestingIsRefusedBeforeParsing) {
  std::string page = "<title>Deep</title>";
  for (int i = 0; i < 100000; ++i) page += "<div>";
  Article article;
  std::vector<SourceProblem> errors, warnings;
  EXPECT_EQ(ParseArticle("deep.html", page, {}, article, errors, warnings),
            SourceOutcome::kRefused);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find("nested about 100000 deep"), std::string::npos) << errors[0].text;

  // Many items and paragraphs that close themselves are no nesting.
  std::string flat =
      "<title>Flat</title><meta name=number content=1><meta name=product "
      "content=P><meta name=version content=1><meta name=os content=O><ul>";
  for (int i = 0; i < 5000; ++i) flat += "<li>item<p>text";
  errors.clear();
  EXPECT_EQ(ParseArticle("flat.html", flat, {}, article, errors, warnings), SourceOutcome::kArticle)
      << (errors.empty() ? "" : errors[0].ToString());
}

}  // namespace
}  // namespace torvdb
