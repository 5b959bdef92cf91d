#include "source.h"

#include <gtest/gtest.h>

namespace torvdb {
namespace {

// Everything one ParseArticle call gives back. `ok` is true only for kArticle, so a false `ok`
// covers both a refusal and a skipped file; a test that must tell those apart looks at `outcome`.
struct Parsed {
  bool ok = false;
  SourceOutcome outcome = SourceOutcome::kRefused;
  Article article;
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
};

// Starts from an empty Parsed on each call. That matters because ParseArticle appends to its
// problem lists, so the counts checked by the tests belong to this source alone. The default name
// "a.txt" selects the header format and is the path that the expected messages begin with.
Parsed Parse(std::string_view text, SourceOptions options = {}, std::string_view path = "a.txt") {
  Parsed p;
  p.outcome = ParseArticle(path, text, options, p.article, p.errors, p.warnings);
  p.ok = p.outcome == SourceOutcome::kArticle;
  return p;
}

// Shorthand for header-format tests that change only `truncate`. `truncate` has no default, so a
// call with the text alone goes to the overload above, and the inner call passes a SourceOptions
// and so goes there too instead of recursing.
Parsed Parse(std::string_view text, bool truncate) {
  SourceOptions options;
  options.truncate = truncate;
  return Parse(text, options);
}

TEST(SourceTest, ReadsHeadersAndTakesTheBodyAsItStands) {
  const std::string text =
      "Number: 4711\n"
      "title:   Printer output stops after the first page  \n"
      "PRODUCT: Example Writer\n"
      "Version:\n"
      "os: Example OS 3\n"
      "\n"
      "\n  Body line one\r\nline two\n\n";
  const Parsed p = Parse(text);
  ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0].ToString());
  EXPECT_EQ(p.article.number, "4711");
  EXPECT_EQ(p.article.number_line, 1);
  EXPECT_EQ(p.article.title, "Printer output stops after the first page");
  EXPECT_EQ(p.article.product, "Example Writer");
  EXPECT_EQ(p.article.version, "");
  EXPECT_EQ(p.article.os, "Example OS 3");
  // A UTF-8 source's CR LF becomes LF; --raw keeps it.
  EXPECT_EQ(p.article.body, "\n  Body line one\nline two\n\n");
  SourceOptions raw;
  raw.raw = true;
  EXPECT_EQ(Parse(text, raw).article.body, "\n  Body line one\r\nline two\n\n");
  EXPECT_EQ(p.article.body_line, 7);
  EXPECT_TRUE(p.warnings.empty());
}

// With CR LF line ends the separator line holds a lone CR, and it must still count as empty, or
// the body would be read as headers.
TEST(SourceTest, CrLfHeadersAndAHeadersOnlyFile) {
  const std::string crlf =
      "Number: 1\r\nTitle: T\r\nProduct: P\r\nVersion: V\r\nOS: O\r\n\r\nx\r\n";
  const Parsed p = Parse(crlf);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.article.os, "O");
  EXPECT_EQ(p.article.body, "x\n");

  // Neither an empty line nor a final line feed follows the last header here. The end of the file
  // closes the header block, and the body is empty rather than the source refused.
  const std::string bare = "Number: 2\nTitle: T\nProduct: P\nVersion: V\nOS: O";
  const Parsed q = Parse(bare);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.article.body, "");
}

// The body has an empty line of its own, which must not be taken for the separator, and no final
// line feed, which must not be added. The number keeps its leading zeros, since it is stored as
// the digits written and not as a value.
TEST(SourceTest, FormatSourceReadsBackUnchanged) {
  const std::string body = "line\n\nlast without line feed";
  const std::string text = FormatSource("000042", "A title", "Prod", "", "OS", body);
  const Parsed p = Parse(text);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.article.number, "000042");
  EXPECT_EQ(p.article.body, body);
}

// Each refusal names the line it is about.
TEST(SourceTest, RefusalsNameTheLine) {
  const std::string title75(75, 't');
  const std::string product40(40, 'p');
  const struct {
    std::string text;
    SourceProblem expected;
  } kCases[] = {
      {"Number: 12a\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\n",
       {"a.txt", 1, "Number \"12a\" is not 1 to 6 digits"}},
      {"Title: T\nNumber: 1234567\nProduct: P\nVersion: V\nOS: O\n\n",
       {"a.txt", 2, "Number \"1234567\" is not 1 to 6 digits"}},
      {"Title: T\nNumber:\nProduct: P\nVersion: V\nOS: O\n\n",
       {"a.txt", 2, "Number \"\" is not 1 to 6 digits"}},
      {"Number: -5\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\n",
       {"a.txt", 1, "Number \"-5\" is not 1 to 6 digits"}},
      {"Number: 1\nTitle: T\nProduct: P\nAuthor: me\nVersion: V\nOS: O\n\n",
       {"a.txt", 4, "unknown header \"Author\" (expected Number, Title, Product, Version and OS)"}},
      {"Number: 1\nTitle: T\nProduct: P\nOS: O\n\nbody\n", {"a.txt", 5, "missing header Version"}},
      {"Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\nTITLE: again\n\n",
       {"a.txt", 6, "Title given twice (first on line 2)"}},
      {"Number: 1\nTitle: " + title75 + "x\nProduct: P\nVersion: V\nOS: O\n\n",
       {"a.txt", 2, "Title is 76 characters long, more than its 75 (--truncate cuts it)"}},
      {"Number: 1\nTitle: T\nProduct: " + product40 + "x\nVersion: V\nOS: O\n\n",
       {"a.txt", 3, "Product is 41 characters long, more than its 40 (--truncate cuts it)"}},
      {"Number: 1\nTitle: T\nProduct: P\nVersion: " + product40 + "xy\nOS: O\n\n",
       {"a.txt", 4, "Version is 42 characters long, more than its 40 (--truncate cuts it)"}},
      {"Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\nThe body without an empty line\n",
       {"a.txt", 6, "not a header line (\"Name: value\"), and no empty line before the body"}},
  };
  for (const auto& c : kCases) {
    const Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    // Exactly one error per case: a header with a bad value must not be reported as missing as
    // well.
    ASSERT_EQ(p.errors.size(), 1u) << c.text;
    // The comparison covers every member of SourceProblem. The expected values leave `code_point`
    // at 0, so an error about anything but a character without a form must leave it at 0 too.
    EXPECT_EQ(p.errors[0], c.expected) << p.errors[0].ToString();
  }
}

TEST(SourceTest, TheFullWidthFitsAndTruncateCutsWithAWarning) {
  const std::string title75(75, 't');
  const std::string os40(40, 'o');
  const Parsed fits =
      Parse("Number: 999999\nTitle: " + title75 + "\nProduct: P\nVersion: V\nOS: " + os40 + "\n\n");
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.article.title, title75);

  // Title is 75 + 3 = 78 characters and OS 40 + 1 = 41, so each is cut to its width and gives one
  // warning. The warning states the length before the cut and the line of the header, 2 and 5.
  const Parsed cut =
      Parse("Number: 0\nTitle: " + title75 + "ZZZ\nProduct: P\nVersion: V\nOS: " + os40 + "W\n\n",
            /*truncate=*/true);
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.article.title, title75);
  EXPECT_EQ(cut.article.os, os40);
  ASSERT_EQ(cut.warnings.size(), 2u);
  EXPECT_EQ(cut.warnings[0].line, 2);
  EXPECT_NE(cut.warnings[0].text.find("Title is 78 characters long"), std::string::npos);
  EXPECT_EQ(cut.warnings[1].line, 5);
}

TEST(SourceTest, ArticleNumbers) {
  for (const char* good : {"0", "7", "42", "000042", "999999"}) {
    EXPECT_TRUE(IsArticleNumber(good)) << good;
  }
  // Covers both ends of the length range, blanks, a sign, a letter and bytes above 127. Only the
  // characters "0" to "9" count, so blanks are not trimmed here.
  for (const char* bad : {"", "1234567", " 42", "4 2", "+1", "x", "\xd9\xa3"}) {
    EXPECT_FALSE(IsArticleNumber(bad)) << bad;
  }
}

}  // namespace
}  // namespace torvdb
