// HTML sources: each fixture in testdata/html shows one rule; NAME.txt
// beside NAME.html is its body as the collection stores it, written in UTF-8
// so it reads in an editor (the collection holds the code page 437 bytes).
// TORVDB_UPDATE_TESTDATA=1 rewrites the .txt files from the parser, to be
// read over before they are committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "intake/encoding.h"
#include "intake/source.h"
#include "support/source_fixture.h"

namespace intake {
namespace {

using testing_support::ReadBytes;
using testing_support::WriteBytes;

const std::string kDir = std::string(INTAKE_TESTDATA) + "/html/";

using Parsed = testing_support::ParsedSource;

Parsed ParseFixture(const std::string& name, const SourceOptions& options = {}) {
  return testing_support::ParseSourceFile(kDir + name, options);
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
    std::string origin;
  } kCases[] = {
      {"title_from_title.html", "101", "Printer stops after page one", "Writer", "2.1", "Linux",
       ""},
      {"title_from_h1.html", "102", "Scanner not found", "Writer", "2.1", "Linux", ""},
      {"meta_fields.html", "103", "Meta fields", "Example Mail", "", "Windows 11", ""},
      {"entities.html", "104", "Caf\x82 & \"bar\" - <ok>", "P", "1", "O", ""},
      {"KB004711.html", "4711", "Number from the file name", "P", "1", "O", ""},
      // An empty <title> is none; the <h1> reads as the page shows it.
      {"title_empty.html", "132", "Printer setup", "P", "1", "O", ""},
      {"title_from_name.html", "133", "title_from_name", "P", "1", "O", ""},
      {"charset_meta.html", "128", "Caf\x82", "P", "1", "O", ""},
      {"canonical.html", "134", "Canonical", "P", "1", "O", "https://docs.example.com/print.html"},
      {"links.html", "127", "Links", "P", "1", "O", "https://docs.example.com/manual/print/"},
      {"base_relative.html", "135", "Relative base", "P", "1", "O", ""},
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
    EXPECT_EQ(p.article.origin_url, c.origin) << c.file;
  }
}

TEST(HtmlTest, NoLinksLeavesTheMarksAndTheListOut) {
  SourceOptions options;
  options.no_links = true;
  const Parsed p = ParseFixture("links.html", options);
  ASSERT_EQ(p.outcome, SourceOutcome::kArticle);
  EXPECT_EQ(p.article.body,
            "See the queue, scanning, the FAQ and cancelling; again the queue, the top, a\n"
            "script, an anchor and mail.\n\nTwo descriptors.\n");
  EXPECT_EQ(p.article.origin_url, "https://docs.example.com/manual/print/");
}

// A page past the parser's piece size is read in pieces: the text is the
// text of the whole, and the characters without a form are reported on
// their lines of the page.
TEST(HtmlTest, ALargePageReadsAsAWhole) {
  const std::string head =
      "<title>Large</title><meta name=number content=1><meta name=product content=P>"
      "<meta name=version content=1><meta name=os content=O>\n";
  const std::string block =
      "<h2>Part</h2>\n<p>Press <kbd>Ctrl</kbd>+<kbd>C</kbd> to stop "
      "<a href=\"stop.html\">it</a>.</p>\n<ul><li>one</li><li>two <b>2</b></li></ul>\n"
      "<table><tr><td>a</td><td>b</td></tr></table>\n<pre>x\n  y</pre>\n";
  Article article;
  std::vector<SourceProblem> errors, warnings;
  ASSERT_EQ(ParseArticle("one.html", head + block, {}, article, errors, warnings),
            SourceOutcome::kArticle);
  const std::string references = "\nReferences\n\n[1] stop.html\n";
  ASSERT_TRUE(article.body.ends_with(references));
  const std::string one = article.body.substr(0, article.body.size() - references.size());

  const int blocks = 3 * 1024 * 1024 / static_cast<int>(block.size());
  std::string page = head;
  std::string expected;
  for (int i = 0; i < blocks; ++i) {
    page += block;
    expected += (i == 0 ? "" : "\n") + one;
  }
  page += "<p>\xE4\xB8\xAD</p>\n";  // a CJK character, without a form, on the last line
  ASSERT_EQ(ParseArticle("large.html", page, {}, article, errors, warnings),
            SourceOutcome::kArticle);
  EXPECT_TRUE(article.body == expected + "\n?\n" + references) << article.body.substr(0, 400);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].line, 1 + 6 * blocks + 1);
}

// Even a block that never ends is cut; each piece opens again what was
// open, and no word is lost or moved.
TEST(HtmlTest, ALargeOpenBlockLosesNoWord) {
  std::string page =
      "<title>List</title><meta name=number content=1><meta name=product content=P>"
      "<meta name=version content=1><meta name=os content=O><div><ul>";
  std::string words;
  for (int i = 0; i < 150000; ++i) {
    page += "<li>item <em>" + std::to_string(i) + "</em></li>";
    words += "* item " + std::to_string(i) + " ";
  }
  Article article;
  std::vector<SourceProblem> errors, warnings;
  ASSERT_EQ(ParseArticle("list.html", page, {}, article, errors, warnings),
            SourceOutcome::kArticle);
  std::string read;
  std::istringstream in(article.body);
  for (std::string word; in >> word;) read += word + " ";
  EXPECT_TRUE(read == words) << read.substr(0, 200);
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

// Where nothing wraps (a cell measured, a heading), a rule is still a line
// of the screen wide, not one of the measure's width.
TEST(HtmlTest, ARuleIsOneScreenLineWideAnywhere) {
  const std::string head =
      "<title>Rules</title><meta name=number content=1><meta name=product content=P>"
      "<meta name=version content=1><meta name=os content=O>";
  for (const std::string markup : {"<table><tr><td>a<hr>b</td></tr></table>", "<h1>a<hr>b</h1>",
                                   "<h1 Wrp><hr>P2in<ho\roo\n\xADlion</h11><h1>d<p>"}) {
    Article article;
    std::vector<SourceProblem> errors, warnings;
    ASSERT_EQ(ParseArticle("rules.html", head + markup, {}, article, errors, warnings),
              SourceOutcome::kArticle)
        << markup;
    EXPECT_LT(article.body.size(), 400u) << markup;
    EXPECT_NE(article.body.find(std::string(78, '-') + "\n"), std::string::npos) << markup;
  }
}

// Each cell with blocks is measured and then laid out: tables nested in
// cells must not double the work at every level (40 levels would take
// 2^40 layouts).
TEST(HtmlTest, NestedTablesAreReadOnceALevel) {
  std::string page =
      "<title>Nested</title><meta name=number content=1><meta name=product content=P>"
      "<meta name=version content=1><meta name=os content=O>";
  for (int i = 0; i < 40; ++i) page += "<table><tr><td><p>level " + std::to_string(i) + "</p>";
  page += "<p>innermost</p>";
  Article article;
  std::vector<SourceProblem> errors, warnings;
  ASSERT_EQ(ParseArticle("nested.html", page, {}, article, errors, warnings),
            SourceOutcome::kArticle);
  EXPECT_NE(article.body.find("level 39"), std::string::npos);
  EXPECT_NE(article.body.find("innermost"), std::string::npos);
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

const std::string kMeta =
    "<meta name=number content=1><meta name=product content=P><meta name=version content=1>"
    "<meta name=os content=O>";

struct Page {
  SourceOutcome outcome = SourceOutcome::kRefused;
  Article article;
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
};

Page ParsePage(const std::string& page, const SourceOptions& options = {},
               const std::string& path = "page.html") {
  Page p;
  p.outcome = ParseArticle(path, page, options, p.article, p.errors, p.warnings);
  return p;
}

std::string Words(int count) {
  std::string words;
  for (int i = 0; i < count; ++i) words += "word" + std::to_string(i) + " ";
  return words;
}

// Redirect stubs and pages without a word of their own are no articles:
// passed over with one warning that says which, missing fields or not.
TEST(HtmlTest, PagesThatAreNoArticleArePassedOver) {
  const struct {
    std::string page;
    std::string warning;  // empty: an article
  } kCases[] = {
      {"<meta http-equiv=\"Refresh\" content=\"0; url=Projects.html#Shortcomings\">"
       "<title>Shortcomings</title><p>The node you are looking for is at "
       "<a href=\"Projects.html#Shortcomings\">Shortcomings</a>.",
       "passed over: a redirect to Projects.html#Shortcomings"},
      {"<meta HTTP-EQUIV=REFRESH content=\"5; URL='../INSTALL.html'\"><title>This page has "
       "moved</title><h1>This page has moved</h1><p>You will be redirected in 5 seconds.",
       "passed over: a redirect to ../INSTALL.html"},
      {"<title>Hunks</title><p>The node you are looking for is at <a "
       "href=\"Hunks.html\">Hunks</a>.",
       "passed over: a redirect to Hunks.html"},
      {"<title>Empty</title><body><img src=logo.png><p> &nbsp; <br></p>",
       "passed over: no text of its own"},
      {"<title>Pictures</title><img src=x.png alt=\"Diagram\">", ""},
      // A refresh of a page with a text of its own, or one that names no
      // address, leaves an article.
      {"<meta http-equiv=refresh content=\"300; url=news.html\"><title>News</title><p>" + Words(60),
       ""},
      {"<meta http-equiv=refresh content=60><title>Status</title><p>All is well.", ""},
  };
  for (const auto& c : kCases) {
    const std::string& page = c.page;
    const Page p = ParsePage(page);  // no product: a stub is not refused for it
    if (c.warning.empty()) {
      EXPECT_NE(p.outcome, SourceOutcome::kSkipped) << page;
      continue;
    }
    EXPECT_EQ(p.outcome, SourceOutcome::kSkipped) << page;
    ASSERT_EQ(p.warnings.size(), 1u) << page;
    EXPECT_EQ(p.warnings[0].text, c.warning);
  }
}

// What title-strip leaves blank or only punctuation is no title: the first
// heading stands in (an <h1> before others), else the file name.
TEST(HtmlTest, AnEmptiedTitleFallsBackToTheFirstHeading) {
  const struct {
    std::string markup, strip, title;
  } kCases[] = {
      {"<title>Erlang -- </title><h1 id=\"\"></h1><h3>Chapters</h3><h1>ERTS Release Notes</h1>",
       "Erlang -- ", "ERTS Release Notes"},
      {"<title>Erlang -- </title><h2>Only a <code>second</code> level</h2>", "Erlang -- ",
       "Only a second level"},
      {"<title>Erlang -- </title><p>No heading", "Erlang -- ", "release_notes"},
      {"<title>Erlang -- kernel</title><h1>Kernel</h1>", "Erlang -- ", "kernel"},
      {"<title>Docs | </title><h1>Install</h1>", "Docs |", "Install"},
      {"<h2>Second</h2><h1>First</h1>", "", "First"},
  };
  for (const auto& c : kCases) {
    SourceOptions options;
    options.title_strip = c.strip;
    const Page p = ParsePage(kMeta + c.markup, options, "doc/release_notes.html");
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle) << c.markup;
    EXPECT_EQ(p.article.title, c.title) << c.markup;
  }
}

// Code reads as typed: a link inside code, keys, sample output or
// preformatted text gets no mark, and its target is listed all the same.
TEST(HtmlTest, NoLinkMarkInsideCode) {
  const struct {
    std::string markup, text;
  } kCases[] = {
      {"<p><code>diff <a href=\"u.html\">-u</a> a b</code>", "diff -u a b"},
      {"<p><code class=literal><code class=literal><a href=\"s.html#c\">?conflicts</a></code>("
       "<em><code>pattern</code></em>)</code>",
       "?conflicts(pattern)"},
      {"<p>Press <kbd><a href=\"u.html\">Ctrl</a>+C</kbd>, see <samp><a href=\"s.html#c\">out</a>"
       "</samp> and <tt><a href=\"u.html\">x</a>y</tt>",
       "Press Ctrl+C, see out and xy"},
      {"<pre>run <a href=\"u.html\">diff</a> -u</pre>", "run diff -u"},
      // Around code, marks stay: after it, or before it when the word goes on.
      {"<p><a href=\"u.html\"><code>diff</code></a> compares", "diff[1] compares"},
      {"<p><a href=\"u.html\">option</a><code>s x</code>", "option[1]s x"},
  };
  for (const auto& c : kCases) {
    const Page p = ParsePage(kMeta + "<title>Code</title>" + c.markup);
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle) << c.markup;
    EXPECT_TRUE(p.article.body.starts_with(c.text + "\n")) << c.markup << "\n" << p.article.body;
    EXPECT_NE(p.article.body.find("\nReferences\n\n[1] "), std::string::npos) << c.markup;
  }
}

std::string Body(const std::string& markup) {
  const Page p = ParsePage(kMeta + "<title>T</title>" + markup);
  EXPECT_EQ(p.outcome, SourceOutcome::kArticle) << markup;
  return p.article.body;
}

// Alt text is taken as it stands only in brackets of its own at both ends.
TEST(HtmlTest, AltTextInHalfBracketsGetsBracketsOfItsOwn) {
  EXPECT_EQ(Body("<p><img alt=\"[Note]\"> <img alt=\"[Tip\"> <img alt=\"Hint]\"> <img alt=x>"),
            "[Note] [[Tip] [Hint]] [x]\n");
}

// Columns are aligned while a row fits the 78 columns of the text, not a
// column more; rows of a <thead> are ruled off as a header, cells of any
// kind.
TEST(HtmlTest, TablesAlignedToTheWidthAndHeadsRuled) {
  const std::string a(38, 'a');
  const std::string fits = "<table><tr><td>" + a + "</td><td>" + std::string(38, 'b') +
                           "</td></tr><tr><td>x</td><td>y</td></tr></table>";
  EXPECT_EQ(Body(fits), a + "  " + std::string(38, 'b') + "\nx" + std::string(39, ' ') + "y\n");
  const std::string wider = "<table><tr><td>" + a + "</td><td>" + std::string(39, 'b') +
                            "</td></tr><tr><td>x</td><td>y</td></tr></table>";
  EXPECT_EQ(Body(wider), a + " |\n  " + std::string(39, 'b') + "\nx | y\n");

  EXPECT_EQ(Body("<table><thead><tr><td>Code</td><td>Meaning</td></tr></thead>"
                 "<tbody><tr><td>E1</td><td>Jam</td></tr></tbody></table>"),
            "Code  Meaning\n----  -------\nE1    Jam\n");
  EXPECT_EQ(Body("<table><tr><td>Code</td><td>Meaning</td></tr><tr><td>E1</td><td>Jam</td></tr>"
                 "</table>"),
            "Code  Meaning\nE1    Jam\n");
}

}  // namespace
}  // namespace intake
