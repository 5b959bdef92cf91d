// Markdown sources: the fixtures in testdata/markdown, each showing one rule
// of the front matter, and a realistic help-desk article.
#include <gtest/gtest.h>

#include <cstdlib>

#include "intake/encoding.h"
#include "intake/html/nodes.h"
#include "intake/html/text_options.h"
#include "intake/markdown_text.h"
#include "intake/source.h"
#include "support/source_fixture.h"

namespace intake {
namespace {

const std::string kDir = std::string(INTAKE_TESTDATA) + "/markdown/";

using Parsed = testing_support::ParsedSource;

Parsed ParseFixture(const std::string& name, const SourceOptions& options = {}) {
  return testing_support::ParseSourceFile(kDir + name, options);
}

TEST(MarkdownTest, FrontMatterGivesTheFields) {
  const struct {
    std::string file;
    std::string number, title, product, version, os;
    int body_line;
    std::string body_start;
  } kCases[] = {
      // The body is read as text; blank lines after "---" go.
      {"front_matter.md", "201", "Printer output stops after the first page", "Example Writer",
       "2.1", "Linux", 9, "The body is Markdown, read as text:\n\n* a list stays a list\n"},
      // Quoted values keep their blanks; a number keeps its leading zeros;
      // an empty value is an empty field.
      {"quoted_values.md", "000202", "  Two leading blanks", "Example Mail", "", "Windows 11", 9,
       "Body right after"},
      // Keys in any case; keys of other uses are left alone.
      {"other_keys.md", "203", "Other keys are left alone", "Example Writer", "3.0", "Linux", 11,
       "Body."},
      // Curly quotes and the en dash become plain forms.
      {"helpdesk_mail_article.md", "31337", "\"Mailbox full\" although the mailbox is almost empty",
       "Example Mail", "8.0-8.3", "macOS 13, macOS 14", 12,
       "\"Mailbox full\" although the mailbox is almost empty\n"
       "===================================================\n\nSymptoms\n--------\n"},
  };
  for (const auto& c : kCases) {
    const Parsed p = ParseFixture(c.file);
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle)
        << c.file << ": " << (p.errors.empty() ? "" : p.errors[0].ToString());
    EXPECT_EQ(p.article.number, c.number) << c.file;
    EXPECT_EQ(p.article.title, c.title) << c.file;
    EXPECT_EQ(p.article.product, c.product) << c.file;
    EXPECT_EQ(p.article.version, c.version) << c.file;
    EXPECT_EQ(p.article.os, c.os) << c.file;
    EXPECT_EQ(p.article.body_line, c.body_line) << c.file;
    EXPECT_EQ(p.article.body.substr(0, c.body_start.size()), c.body_start) << c.file;
    EXPECT_TRUE(p.warnings.empty()) << c.file << ": " << p.warnings[0].ToString();
  }
}

TEST(MarkdownTest, TheRealisticArticleKeepsItsTableAndList) {
  const Parsed p = ParseFixture("helpdesk_mail_article.md");
  ASSERT_EQ(p.outcome, SourceOutcome::kArticle);
  EXPECT_NE(p.article.body.find("| 8.3     | yes           | yes (default) |\n"),
            std::string::npos);
  EXPECT_NE(p.article.body.find("2. Open Settings > Accounts > Advanced"), std::string::npos)
      << p.article.body;
  EXPECT_EQ(p.article.body.back(), '\n');
}

// A page of every block and inline form, read as text: headings without
// their marks, paragraphs wrapped at 78 columns, code and a pipe table as
// typed, lists marked and indented, links marked and listed at the end (an
// autolink as it stands), an image by its alt text; the fixture's .txt is
// the text expected. Without links, neither marks nor list.
TEST(MarkdownTest, TheBodyReadsAsText) {
  const bool update = std::getenv("TORVDB_UPDATE_TESTDATA") != nullptr;
  const Parsed p = ParseFixture("rendered.md");
  ASSERT_EQ(p.outcome, SourceOutcome::kArticle) << (p.errors.empty() ? "" : p.errors[0].ToString());
  const std::string body = ConvertCp437ToUtf8(p.article.body);
  if (update) testing_support::WriteBytes(kDir + "rendered.txt", body);
  EXPECT_EQ(body, testing_support::ReadBytes(kDir + "rendered.txt"));
  for (const std::string& line : html::Lines(p.article.body)) {
    EXPECT_TRUE(line.size() <= kTextColumns || line.starts_with("aliases") || line.starts_with("|"))
        << line;
  }
  SourceOptions no_links;
  no_links.no_links = true;
  const Parsed bare = ParseFixture("rendered.md", no_links);
  EXPECT_EQ(bare.article.body.find("[1]"), std::string::npos) << bare.article.body;
  EXPECT_EQ(bare.article.body.find("References"), std::string::npos) << bare.article.body;
  EXPECT_NE(bare.article.body.find("see package-lock.json\nand npm shrinkwrap."), std::string::npos)
      << bare.article.body;
}

// A large page is parsed in pieces: what it reads as is what one parse
// would give. Links defined at its very end mark links in every piece;
// fenced code and numbering run on; marks nested past reason indent no
// further.
TEST(MarkdownTest, ALargePageReadsAsOne) {
  std::string page;
  constexpr int kSections = 15000;
  for (int i = 0; i < kSections; ++i) {
    page += "## Section " + std::to_string(i) + "\n\nText [ref] and `code`.\n\n```\nfenced " +
            std::to_string(i) + "\n\n# not a heading\n```\n\n";
  }
  page += "[ref]: https://example.org/\n";
  ASSERT_GT(page.size(), std::size_t{1} << 20);
  std::vector<UnmappedCharacter> unmapped;
  const std::string text = MarkdownText(page, 1, true, unmapped);
  std::size_t texts = 0;
  std::size_t fenced = 0;
  std::size_t headings = 0;
  for (const std::string& line : html::Lines(text)) {
    texts += line == "Text ref[1] and code.";
    fenced += line.starts_with("fenced ");
    headings += line == "# not a heading";
  }
  EXPECT_EQ(texts, kSections);
  EXPECT_EQ(fenced, kSections);
  EXPECT_EQ(headings, kSections);
  EXPECT_TRUE(
      text.ends_with("Section 14999\n-------------\n\nText ref[1] and code.\n\nfenced "
                     "14999\n\n# not a heading\n\nReferences\n\n[1] "
                     "https://example.org/\n"))
      << text.substr(text.size() - 300);

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "> ";
  const std::string quoted = MarkdownText(deep + "deep\n", 1, true, unmapped);
  EXPECT_EQ(quoted, std::string(40, ' ') + "deep\n");
}

TEST(MarkdownTest, RefusalsNameTheLine) {
  const struct {
    std::string file;
    int line;
    std::string text;
  } kCases[] = {
      {"not_a_mapping.md", 2, "the front matter is no mapping of keys to values"},
  };
  for (const auto& c : kCases) {
    const Parsed p = ParseFixture(c.file);
    EXPECT_EQ(p.outcome, SourceOutcome::kRefused) << c.file;
    ASSERT_EQ(p.errors.size(), 1u) << c.file;
    EXPECT_EQ(p.errors[0].line, c.line) << c.file;
    EXPECT_EQ(p.errors[0].text, c.text) << c.file;
  }
}

// Markdown as documentation folders hold it: no front matter, the title
// from the first heading, else the file name; the other fields from the
// defaults, the number left to the collection.
TEST(MarkdownTest, WithoutFrontMatterTheFirstHeadingIsTheTitle) {
  SourceOptions options;
  options.unnumbered_ok = true;
  options.defaults = {"Example Writer", "2.1", "Linux"};
  const Parsed fixture = ParseFixture("no_front_matter.md", options);
  ASSERT_EQ(fixture.outcome, SourceOutcome::kArticle)
      << (fixture.errors.empty() ? "" : fixture.errors[0].ToString());
  EXPECT_EQ(fixture.article.title, "A heading, but no front matter");
  EXPECT_EQ(fixture.article.number, "");
  EXPECT_EQ(fixture.article.product, "Example Writer");
  EXPECT_EQ(fixture.article.os, "Linux");
  EXPECT_EQ(fixture.article.body_line, 1);
  EXPECT_EQ(fixture.article.body.substr(0, 12), "A heading, b");
  SourceOptions raw = options;
  raw.markdown_raw = true;
  EXPECT_EQ(ParseFixture("no_front_matter.md", raw).article.body.substr(0, 12), "# A heading,");

  const struct {
    std::string text;
    std::string title;
  } kCases[] = {
      {"Intro text\n\n## Second level first ##\n# Later\n", "Second level first"},
      {"Setext title\n============\n\nbody\n", "Setext title"},
      {"  Indented setext\n---\n", "Indented setext"},
      {"```\n# not a heading, code\n```\n#   Real  #\n", "Real"},
      {"#hashtag is no heading\n\n    # indented code\n", "notes"},
      {"---\nnumber: 5\n---\n\n# From the body\n", "From the body"},
      {"---\ntitle: Given\n---\n# Not this\n", "Given"},
      {"", "notes"},
  };
  for (const auto& c : kCases) {
    Article article;
    std::vector<SourceProblem> errors, warnings;
    EXPECT_EQ(ParseArticle("dir/notes.md", c.text, options, article, errors, warnings),
              SourceOutcome::kArticle)
        << c.text << (errors.empty() ? "" : errors[0].ToString());
    EXPECT_EQ(article.title, c.title) << c.text;
  }
  // Without defaults the fields are still missing: the number, and in one
  // problem the three that a torvdb.yaml or the command line would give.
  const Parsed bare = ParseFixture("no_front_matter.md");
  EXPECT_EQ(bare.outcome, SourceOutcome::kRefused);
  ASSERT_EQ(bare.errors.size(), 2u);
  EXPECT_EQ(bare.errors[1].text,
            "missing keys product, version and os in the front matter: give them with --product, "
            "--product-version and --os, or as product:, version: and os: in a torvdb.yaml in this "
            "folder or above");
}

TEST(MarkdownTest, InlineRefusals) {
  const struct {
    std::string text;
    int line;
    std::string message;
  } kCases[] = {
      {"---\ntitle: T\nproduct: P\nversion: V\nos: O\n---\nBody\n", 6,
       "missing key number in the front matter"},
      {"---\nnumber: 1\ntitle: [a, b]\nproduct: P\nversion: V\nos: O\n---\n", 3,
       "the value of title is a list or mapping, not text"},
      {"---\nnumber: 1\ntitle: \"open\nproduct: P\n", 1,
       "the front matter has no closing line \"---\""},
      {"---\nnumber: 1\ntitle: [unclosed\nproduct: P\n---\n", 4, ""},
      {"---\nnumber: 4711.0\ntitle: T\nproduct: P\nversion: V\nos: O\n---\n", 2,
       "Number \"4711.0\" is not 1 to 6 digits"},
  };
  for (const auto& c : kCases) {
    Article article;
    std::vector<SourceProblem> errors, warnings;
    EXPECT_EQ(ParseArticle("a.md", c.text, {}, article, errors, warnings), SourceOutcome::kRefused)
        << c.text;
    ASSERT_EQ(errors.size(), 1u) << c.text;
    if (c.message.empty()) {
      EXPECT_NE(errors[0].text.find("no valid YAML"), std::string::npos) << errors[0].text;
    } else {
      EXPECT_EQ(errors[0].text, c.message) << c.text;
      EXPECT_EQ(errors[0].line, c.line) << c.text;
    }
  }
}

}  // namespace
}  // namespace intake
