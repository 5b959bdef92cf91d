// Manual pages through the whole parse: uncompressed, rendered by the real
// groff, titled by their NAME line.
#include "intake/man/man.h"

#include <gtest/gtest.h>

#include <sstream>

#include "intake/encoding.h"
#include "intake/source.h"
#include "support/source_fixture.h"

namespace intake {
namespace {

using testing_support::ParsedSource;
using testing_support::ParseSourceFile;
using testing_support::ReadBytes;

const std::string kDir = std::string(INTAKE_TESTDATA) + "/man/";

SourceOptions PageOptions() {
  SourceOptions options;
  options.unnumbered_ok = true;
  options.defaults = {"P", "V", "O"};
  return options;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ManTest, PageNamesAsInstalled) {
  const struct {
    const char* name;
    bool page;
  } kCases[] = {
      {"man1/ls.1", true},
      {"de/man1/ls.1.gz", true},
      {"perlfunc.1p", true},
      {"Carp.3perl.gz", true},
      {"SSL_new.3ssl.gz", true},
      {"halt.8", true},
      {"changelog.Debian.gz", false},
      {"python3.11", false},
      {"notes.txt", false},
      {".1", false},
      {"ls.0", false},
      {"x.1.bz2", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsManPageName(c.name), c.page) << c.name;
    EXPECT_EQ(FormatFromName(c.name) == SourceFormat::kMan, c.page) << c.name;
  }
  EXPECT_EQ(ManPageStem("de/man1/ls.1.gz"), "ls");
  EXPECT_EQ(ManPageStem("Carp.3perl"), "Carp");
}

// The man macros and the mdoc ones, plain and compressed: the page as man
// shows it, its heading and footing lines kept, no line past 78 columns,
// no word hyphenated at a line end, the table's rows kept.
TEST(ManTest, PagesRenderAsManShowsThem) {
  const struct {
    const char* file;
    const char* title;
    std::vector<std::string> lines;  // each found in the text, in this order
  } kCases[] = {
      {"frob.1",
       "frob, unfrob - turn widgets--and gadgets--into frobbed form",
       {"FROB(1)                          User Commands                         FROB(1)", "NAME",
        "       frob [-v] FILE...",
        "       no word is hyphenated at a line end, so that every one stays whole.",
        "       -v   say what is done", "       -q   say nothing",
        "frob 2.1                          2024-01-01                           FROB(1)"}},
      {"frob_de.1.gz",
       "frob, unfrob - turn widgets--and gadgets--into frobbed form",
       {"NAME", "       -q   say nothing"}},
      {"gadget.7", "gadget -- what a gadget is", {"NAME", "     A page in the mdoc(7) macros."}},
  };
  for (const auto& c : kCases) {
    const ParsedSource p = ParseSourceFile(kDir + c.file, PageOptions());
    ASSERT_EQ(p.outcome, SourceOutcome::kArticle)
        << c.file << ": " << (p.errors.empty() ? "" : p.errors[0].ToString());
    EXPECT_EQ(p.article.title, c.title) << c.file;
    EXPECT_EQ(p.article.product, "P");
    EXPECT_TRUE(p.warnings.empty()) << c.file << ": " << p.warnings[0].ToString();
    const std::vector<std::string> lines = Lines(p.article.body);
    std::size_t at = 0;
    for (const std::string& wanted : c.lines) {
      while (at < lines.size() && lines[at] != wanted) ++at;
      EXPECT_LT(at, lines.size()) << c.file << ": no line \"" << wanted << "\" in\n"
                                  << p.article.body;
    }
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 78u) << c.file << ": " << line;
      EXPECT_FALSE(line.ends_with("-") && line.size() > 60) << c.file << ": " << line;
    }
  }
  EXPECT_EQ(ParseSourceFile(kDir + "frob_de.1.gz", PageOptions()).article.body,
            ParseSourceFile(kDir + "frob.1", PageOptions()).article.body);
}

// What is passed over or refused, and why.
TEST(ManTest, IncludesAreSkippedAndOtherTextRefused) {
  const ParsedSource include = ParseSourceFile(kDir + "unfrob.1", PageOptions());
  EXPECT_EQ(include.outcome, SourceOutcome::kSkipped);
  ASSERT_EQ(include.warnings.size(), 1u);
  EXPECT_EQ(include.warnings[0].text,
            "skipped: it only includes \"man1/frob.1\", which comes in by itself");

  const ParsedSource text = ParseSourceFile(kDir + "notes.1", PageOptions());
  EXPECT_EQ(text.outcome, SourceOutcome::kRefused);
  ASSERT_EQ(text.errors.size(), 1u);
  EXPECT_EQ(text.errors[0].text,
            "not a manual page (no roff request such as .TH on its first line), though its name "
            "is one's");

  SourceOptions no_product = PageOptions();
  no_product.defaults.product.reset();
  const ParsedSource bare = ParseSourceFile(kDir + "frob.1", no_product);
  EXPECT_EQ(bare.outcome, SourceOutcome::kRefused);
  ASSERT_EQ(bare.errors.size(), 1u);
  EXPECT_EQ(bare.errors[0].ToString(),
            kDir +
                "frob.1: missing product: a manual page names none: give it with --product, or "
                "as product: in a torvdb.yaml in this folder or above");

  std::vector<SourceProblem> errors;
  std::string out;
  EXPECT_FALSE(UncompressManPage("x.1.gz", "\x1f\x8bnot gzip at all", 1 << 20, out, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].text, "is no valid gzip data (cannot uncompress it)");
  // Uncompressed past the source limit: refused as it grows, never held.
  errors.clear();
  const std::string gz = ReadBytes(kDir + "frob_de.1.gz");
  EXPECT_FALSE(UncompressManPage("frob_de.1.gz", gz, 100, out, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].text.find("is more than 100 bytes uncompressed"), std::string::npos);
}

// A page that would have groff read another file (or run a program) is
// refused before groff sees it, however the request is dressed; groff's
// own macro packages stay usable by name.
TEST(ManTest, RequestsForOtherFilesAreRefused) {
  const std::string head = ".TH X 1\n.SH NAME\nx \\- y\n.SH DESCRIPTION\n";
  const struct {
    std::string text;
    int line;
    std::string request;
  } kCases[] = {
      {head + "text\n.so /etc/passwd\n", 6, ".so /etc/passwd"},
      {head + ".if 1 .so /etc/hostname\n", 5, ".so /etc/hostname"},
      {head + ".  do so /etc/hostname\n", 5, ".  do so /etc/hostname"},
      {head + ".als include so\n.include /etc/hostname\n", 5, ".als include so"},
      {head + ".mso /etc/hostname\n", 5, ".mso /etc/hostname"},
      {head + ".cc #\n#so /etc/hostname\n", 5, ".cc #"},
      {head + "'sy cat /etc/hostname\n", 5, "'sy cat /etc/hostname"},
      {head + ".nx /etc/hostname\n", 5, ".nx /etc/hostname"},
  };
  for (const auto& c : kCases) {
    Article article;
    std::vector<SourceProblem> errors;
    std::vector<SourceProblem> warnings;
    EXPECT_EQ(ParseArticle("x.1", c.text, PageOptions(), article, errors, warnings),
              SourceOutcome::kRefused)
        << c.text;
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].line, c.line) << c.text;
    EXPECT_EQ(errors[0].text, "\"" + c.request +
                                  "\" would read or run another file, which a manual page as "
                                  "installed does not: refused, so that nothing outside the folder "
                                  "is read")
        << c.text;
  }
  Article article;
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
  EXPECT_EQ(ParseArticle("x.1", head + ".mso www.tmac\nSee it. so it goes.\n", PageOptions(),
                         article, errors, warnings),
            SourceOutcome::kArticle)
      << (errors.empty() ? "" : errors[0].ToString());
}

// A page is text like any other source: a Latin-1 page is read as such,
// with the one warning; a page's character without a form is reported.
TEST(ManTest, APageNotInUtf8IsReadAsWindows1252) {
  const std::string page = ".TH CAFE 1\n.SH NAME\ncaf\xe9 \\- a place\n.SH DESCRIPTION\nOpen.\n";
  Article article;
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
  ASSERT_EQ(ParseArticle("cafe.1", page, PageOptions(), article, errors, warnings),
            SourceOutcome::kArticle)
      << (errors.empty() ? "" : errors[0].ToString());
  EXPECT_EQ(article.title, "caf\x82 - a place");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].ToString(),
            "cafe.1:3: not UTF-8: read as windows-1252 (--encoding or encoding: in torvdb.yaml "
            "names another)");
}

}  // namespace
}  // namespace intake
