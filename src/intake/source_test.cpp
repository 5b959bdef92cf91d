#include "intake/source.h"

#include <gtest/gtest.h>

#include <optional>

#include "intake/encoding.h"

namespace intake {
namespace {

struct Parsed {
  bool ok = false;
  SourceOutcome outcome = SourceOutcome::kRefused;
  Article article;
  std::vector<SourceProblem> errors;
  std::vector<SourceProblem> warnings;
};

Parsed Parse(std::string_view text, SourceOptions options = {}, std::string_view path = "a.txt") {
  Parsed p;
  p.outcome = ParseArticle(path, text, options, p.article, p.errors, p.warnings);
  p.ok = p.outcome == SourceOutcome::kArticle;
  return p;
}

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

TEST(SourceTest, CrLfHeadersAndAHeadersOnlyFile) {
  const std::string crlf =
      "Number: 1\r\nTitle: T\r\nProduct: P\r\nVersion: V\r\nOS: O\r\n\r\nx\r\n";
  const Parsed p = Parse(crlf);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.article.os, "O");
  EXPECT_EQ(p.article.body, "x\n");

  const std::string bare = "Number: 2\nTitle: T\nProduct: P\nVersion: V\nOS: O";
  const Parsed q = Parse(bare);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.article.body, "");
}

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
      {"Number: 1\nTitle: T\nProduct: P\nOS: O\n\nbody\n",
       {"a.txt", 5,
        "missing header Version: give it with --product-version, or as version: in a "
        "torvdb.yaml in this folder or above"}},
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
    ASSERT_EQ(p.errors.size(), 1u) << c.text;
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

// What a source's text becomes in the collection (code page 437), by kind.
TEST(SourceTest, EncodingsAtTheDoor) {
  const std::string head = "Number: 1\nProduct: P\nVersion: V\nOS: O\n";
  const struct {
    const char* what;
    std::string text;
    bool raw;
    std::string title, body;
    std::vector<std::string> warnings;
  } kCases[] = {
      {"ASCII", head + "Title: Plain\n\nbody\n", false, "Plain", "body\n", {}},
      {"Latin-1 letters in UTF-8",
       head + "Title: M\u00fcller r\u00e9sum\u00e9\n\n\u00a9 x\n",
       false,
       "M\x81ller r\x82sum\x82",
       "(C) x\n",
       {}},
      {"box drawing",
       head + "Title: T\n\n\u250c\u2500\u2510\n\u2514\u2500\u2518\n",
       false,
       "T",
       "\xda\xc4\xbf\n\xc0\xc4\xd9\n",
       {}},
      {"curly quotes and dashes",
       head + "Title: \u201cIt\u2019s\u201d \u2013 ok\n\n",
       false,
       "\"It's\" - ok",
       "",
       {}},
      {"emoji: ? and a warning with file:line and U+",
       head + "Title: Done \u2713\n\nline\n\U0001F600\n",
       false,
       "Done ?",
       "line\n?\n",
       {"a.txt:5: \"\u2713\" (U+2713) has no form in code page 437: written as \"?\"",
        "a.txt:8: \"\U0001F600\" (U+1F600) has no form in code page 437: written as \"?\""}},
      {"no-break and narrow spaces are blanks in the title and the body",
       head + "Title: Appendix\u00a0L.\u00a0Acronyms\n\nsee\u202fAppendix\u00a0L\n",
       false,
       "Appendix L. Acronyms",
       "see Appendix L\n",
       {}},
      {"a byte-order mark is dropped",
       "\xEF\xBB\xBF" + head + "Title: T\n\nb\n",
       false,
       "T",
       "b\n",
       {}},
      {"CR LF becomes LF, a lone CR stays",
       head + "Title: T\r\n\r\na\r\nb\rc\r\n",
       false,
       "T",
       "a\nb\rc\n",
       {}},
      {"not UTF-8: windows-1252, with one warning for the file",
       head + "Title: Caf\xe9 \x93quoted\x94\n\n\xe9t\xe9\r\n\x80 5\n",
       false,
       "Caf\x82 \"quoted\"",
       "\x82t\x82\nEUR 5\n",
       {"a.txt:5: not UTF-8: read as windows-1252 (--encoding or encoding: in torvdb.yaml "
        "names another)"}},
      {"--raw keeps UTF-8 bytes",
       head + "Title: \u00e9\n\n\u00e9\r\n",
       true,
       "\u00e9",
       "\u00e9\r\n",
       {}},
  };
  for (const auto& c : kCases) {
    SourceOptions options;
    options.raw = c.raw;
    const Parsed p = Parse(c.text, options);
    ASSERT_TRUE(p.ok) << c.what << ": " << (p.errors.empty() ? "" : p.errors[0].ToString());
    EXPECT_EQ(p.article.title, c.title) << c.what;
    EXPECT_EQ(p.article.body, c.body) << c.what;
    std::vector<std::string> warnings;
    for (const SourceProblem& w : p.warnings) warnings.push_back(w.ToString());
    EXPECT_EQ(warnings, c.warnings) << c.what;
  }
}

// A source that is not UTF-8 in the encoding the options name; the
// name is iconv's, any case; code page 437 is taken as it stands.
TEST(SourceTest, TheEncodingNamedReadsWhatIsNotUtf8) {
  const std::string head = "Number: 1\nProduct: P\nVersion: V\nOS: O\n";
  const struct {
    const char* what;
    std::string encoding;
    std::string path;
    std::string text;
    std::string title, body;
    std::string error;
  } kCases[] = {
      {"Latin-1", "latin1", "a.txt", head + "Title: Caf\xe9\n\n\xe0 la carte\n", "Caf\x82",
       "\x85 la carte\n", ""},
      {"KOI8-R", "KOI8-R", "a.txt", head + "Title: \xf0\xd2\xc9\xd7\xc5\xd4\n\n", "Privet", "", ""},
      {"UTF-8 stays UTF-8 whatever is named", "latin1", "a.txt", head + "Title: Caf\u00e9\n\n",
       "Caf\x82", "", ""},
      {"code page 437 as it stands", "CP437", "a.txt", head + "Title: Caf\x82\n\n\xb3\r\n",
       "Caf\x82", "\xb3\r\n", ""},
      {"Markdown too", "latin1", "a.md", "---\ntitle: Caf\xe9\n---\n\nS\xfc\xdf\n", "Caf\x82",
       "S\x81\xe1\n", ""},
      {"a byte the encoding has no character for", "ASCII", "a.txt",
       head + "Title: T\n\nline\nbad \xe9\n", "", "",
       "a.txt:8: is neither UTF-8 nor ASCII text (byte 0xE9); --encoding or encoding: in "
       "torvdb.yaml names its encoding"},
      {"no such encoding", "klingon", "a.txt", head + "Title: \xe9\n\n", "", "",
       "a.txt: is not UTF-8, and \"klingon\" is no encoding known here (name one such as latin1 "
       "or windows-1251 with --encoding or encoding: in torvdb.yaml)"},
  };
  for (const auto& c : kCases) {
    SourceOptions options;
    options.encoding = c.encoding;
    options.unnumbered_ok = true;
    options.defaults.product = "P";
    options.defaults.version = "V";
    options.defaults.os = "O";
    const Parsed p = Parse(c.text, options, c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(p.ok) << c.what;
      ASSERT_EQ(p.errors.size(), 1u) << c.what;
      EXPECT_EQ(p.errors[0].ToString(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(p.ok) << c.what << ": " << (p.errors.empty() ? "" : p.errors[0].ToString());
    EXPECT_EQ(p.article.title, c.title) << c.what;
    EXPECT_EQ(p.article.body, c.body) << c.what;
    EXPECT_TRUE(p.warnings.empty()) << c.what << ": " << p.warnings[0].ToString();
  }
}

TEST(SourceTest, StrictRefusesACharacterWithoutAForm) {
  SourceOptions strict;
  strict.strict = true;
  const Parsed p = Parse("Number: 1\nTitle: \U0001F600\nProduct: P\nVersion: V\nOS: O\n\n", strict);
  EXPECT_FALSE(p.ok);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].line, 2);
  EXPECT_NE(p.errors[0].text.find("(U+1F600)"), std::string::npos);
}

// Widths count code page 437 characters, after conversion: 75 letters with
// accents (150 bytes of UTF-8) fit; 80 are cut to 75 whole characters.
TEST(SourceTest, ATitleIsCutAfterConversionOnACharacterBoundary) {
  std::string e75, e80;
  for (int i = 0; i < 75; ++i) e75 += "\u00e9";
  e80 = e75 + "\u00e9\u00e9\u00e9\u00e9\u00e9";
  const std::string rest = "\nProduct: P\nVersion: V\nOS: O\n\n";
  const Parsed fits = Parse("Number: 1\nTitle: " + e75 + rest);
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.article.title, std::string(75, '\x82'));

  EXPECT_FALSE(Parse("Number: 1\nTitle: " + e80 + rest).ok);
  const Parsed cut = Parse("Number: 1\nTitle: " + e80 + rest, /*truncate=*/true);
  ASSERT_TRUE(cut.ok);
  EXPECT_EQ(cut.article.title, std::string(75, '\x82'));
  ASSERT_EQ(cut.warnings.size(), 1u);
  EXPECT_NE(cut.warnings[0].text.find("Title is 80 characters long"), std::string::npos);
  // The message shows the cut title as characters, not code page bytes.
  EXPECT_NE(cut.warnings[0].text.find("\"" + e75 + "\""), std::string::npos);
}

// "Encoding: cp437" first: bytes as they stand, blanks in values kept.
TEST(SourceTest, TheExactFormKeepsEveryByte) {
  Article article;
  article.number = "7";
  article.title = "  two blanks\x01 and \x82";
  article.product = "";
  article.version = "\r";
  article.os = "\xff";
  article.body =
      "\xEF\xBB\xBF"
      "body\r\nwith CR LF\n\n\x00 end";
  article.body += std::string(1, '\0');
  const std::optional<std::string> text = FormatExactSource(article);
  ASSERT_TRUE(text.has_value());
  const Parsed p = Parse(*text);
  ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0].ToString());
  EXPECT_EQ(p.article.title, article.title);
  EXPECT_EQ(p.article.product, article.product);
  EXPECT_EQ(p.article.version, article.version);
  EXPECT_EQ(p.article.os, article.os);
  EXPECT_EQ(p.article.body, article.body);
  article.title = "line\nbreak";
  EXPECT_FALSE(FormatExactSource(article).has_value());
  // Anywhere but the first line it is a mistake.
  const Parsed late =
      Parse("Number: 1\nEncoding: cp437\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\n");
  EXPECT_FALSE(late.ok);
}

// A binary file is skipped with one line that quotes none of its bytes.
TEST(SourceTest, BinaryFilesAreSkipped) {
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x1b[2J\xc3\x28", 16);
  for (const char* name : {"README.gz", "page.html", "notes.md"}) {
    const Parsed p = Parse(gz, {}, name);
    EXPECT_EQ(p.outcome, SourceOutcome::kSkipped) << name;
    EXPECT_TRUE(p.errors.empty());
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_EQ(p.warnings[0].ToString(), std::string(name) + ": skipped: not a text file");
  }
  const std::string utf16("\xFF\xFEN\0u\0m\0", 8);
  const Parsed p = Parse(utf16);
  EXPECT_EQ(p.outcome, SourceOutcome::kSkipped);
  ASSERT_EQ(p.warnings.size(), 1u);
  EXPECT_EQ(p.warnings[0].text, "skipped: UTF-16 text (convert it to UTF-8 first)");
}

// Text that is no article source gets messages with its control bytes and
// invalid sequences escaped, never raw.
TEST(SourceTest, MessagesEscapeWhatTheyQuote) {
  const Parsed p = Parse("\x1b]0;evil\x07: x\nNumber: 1\xff\n\n");
  ASSERT_FALSE(p.errors.empty());
  // The text is read as windows-1252 (0xFF a "ÿ"): what is quoted is
  // characters, and every control is escaped.
  for (const SourceProblem& e : p.errors) {
    EXPECT_TRUE(IsValidUtf8(e.ToString())) << e.ToString();
    for (char c : e.ToString()) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << e.ToString();
  }
  // A name no header has is not quoted at all: the line may be anything.
  EXPECT_EQ(p.errors[0].text,
            "a line that is no header (expected Number, Title, Product, Version and OS)");
}

// Lines with colons that are no headers (a password file, a log) are
// never echoed: a plausible name once, then a count.
TEST(SourceTest, UnknownHeadersAreNamedOnceAndNeverEchoed) {
  const Parsed p = Parse(
      "Title: T\nroot:$y$j9T$secret:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n"
      "bin:*:19000:0:99999:7:::\n\nbody\n");
  std::string all;
  for (const SourceProblem& e : p.errors) all += e.ToString() + "\n";
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("daemon"), std::string::npos) << all;
  EXPECT_NE(all.find("a.txt:2: unknown header \"root\""), std::string::npos) << all;
  EXPECT_NE(all.find("a.txt:2: and 2 more unknown header lines after this one"), std::string::npos)
      << all;
}

TEST(SourceTest, NumberFromTheFileName) {
  const struct {
    const char* path;
    const char* number;
  } kCases[] = {
      {"KB004711.html", "4711"}, {"dir/42/article-7.md", "7"},
      {"0000.txt", "0"},         {"v2-notes-15.txt", ""},
      {"notes.txt", ""},         {"1234567.txt", ""},
      {"Q_123.md", "123"},       {"python3.11-notes.html", ""},
      {"app-v2.html", "2"},      {"4711", "4711"},
  };
  for (const auto& c : kCases) EXPECT_EQ(NumberFromName(c.path), c.number) << c.path;

  const std::string text = "Title: T\nProduct: P\nVersion: V\nOS: O\n\nbody\n";
  SourceOptions from_name;
  from_name.number_from_name = true;
  const Parsed named = Parse(text, from_name, "src/KB000815.txt");
  ASSERT_TRUE(named.ok);
  EXPECT_EQ(named.article.number, "815");
  // A number given in the file wins over the name's.
  EXPECT_EQ(Parse("Number: 9\n" + text, from_name, "KB000815.txt").article.number, "9");
  const Parsed nameless = Parse(text, from_name, "notes.txt");
  ASSERT_EQ(nameless.errors.size(), 1u);
  EXPECT_EQ(nameless.errors[0].ToString(),
            "notes.txt:5: missing header Number, and no number of 1 to 6 digits in the file name");
  EXPECT_EQ(Parse(text).errors[0].ToString(), "a.txt:5: missing header Number");
  // Digits the rule cannot read are an error that names the rule, even
  // where a missing number would be given one.
  from_name.unnumbered_ok = true;
  const Parsed versioned = Parse(text, from_name, "docs/python3.11-notes.txt");
  ASSERT_EQ(versioned.errors.size(), 1u);
  EXPECT_EQ(versioned.errors[0].ToString(),
            "docs/python3.11-notes.txt:5: --number-from-name takes a number only from a name of "
            "letters, \"-\" or \"_\" and then 1 to 6 digits (KB004711, Q123, 4711), not from "
            "\"python3.11-notes\"");
  // A name without digits, or no --number-from-name, leaves it to the
  // collection.
  for (const char* name : {"notes.txt", "KB004711.txt"}) {
    SourceOptions unnumbered;
    unnumbered.unnumbered_ok = true;
    unnumbered.number_from_name = std::string_view(name) == "notes.txt";
    const Parsed p = Parse(text, unnumbered, name);
    ASSERT_TRUE(p.ok) << name;
    EXPECT_EQ(p.article.number, "") << name;
  }
}

// What a source leaves out, the options give; a title loses a given
// prefix or suffix; a source past the size limit is refused unread.
TEST(SourceTest, DefaultsTitleStripAndSizeLimit) {
  SourceOptions options;
  options.defaults = {"Écrit", std::nullopt, "Linux"};
  options.title_strip = " \u2014 Example Manual";
  const Parsed p =
      Parse("Number: 1\nTitle: Printing \u2014 Example Manual\nVersion: 3\n\nx\n", options);
  ASSERT_TRUE(p.ok) << (p.errors.empty() ? "" : p.errors[0].ToString());
  EXPECT_EQ(p.article.title, "Printing");
  EXPECT_EQ(p.article.product,
            "\x90"
            "crit");                  // converted as the source's own values are
  EXPECT_EQ(p.article.version, "3");  // the source's own value stands
  EXPECT_EQ(p.article.os, "Linux");
  const Parsed missing = Parse("Number: 1\nTitle: T\n\nx\n", options);
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_TRUE(
      missing.errors[0].text.starts_with("missing header Version: give it with --product-version"))
      << missing.errors[0].text;

  const struct {
    const char* title;
    const char* strip;
    const char* expected;
  } kStrips[] = {
      {"Docs: Installing", "Docs:", "Installing"},
      {"Installing | Docs", "| Docs", "Installing"},
      // Nothing but blanks or punctuation left: the file name (a page's
      // first heading, where it has one).
      {"Docs", "Docs", "a"},
      {"Erlang --", "Erlang -- ", "a"},
      {"Erlang -- Kernel", "Erlang -- ", "Kernel"},
      {"In the Docs middle", "Docs", "In the Docs middle"},
  };
  for (const auto& c : kStrips) {
    SourceOptions strip;
    strip.title_strip = c.strip;
    const Parsed s = Parse(FormatSource("1", c.title, "P", "V", "O", ""), strip);
    EXPECT_EQ(s.article.title, c.expected) << c.title;
  }

  SourceOptions small;
  small.max_source_size = 10;
  const Parsed big = Parse(FormatSource("1", "T", "P", "V", "O", "body"), small);
  EXPECT_EQ(big.outcome, SourceOutcome::kRefused);
  ASSERT_EQ(big.errors.size(), 1u);
  EXPECT_EQ(big.errors[0].ToString(),
            "a.txt: is 52 bytes, more than the 10 a source may hold (--max-source-size sets "
            "the limit)");
}

TEST(SourceTest, FormatByExtensionOrForced) {
  EXPECT_EQ(FormatFromName("a/B.MD"), SourceFormat::kMarkdown);
  EXPECT_EQ(FormatFromName("x.markdown"), SourceFormat::kMarkdown);
  EXPECT_EQ(FormatFromName("x.htm"), SourceFormat::kHtml);
  EXPECT_EQ(FormatFromName("x.html"), SourceFormat::kHtml);
  EXPECT_EQ(FormatFromName("x.txt"), SourceFormat::kHeader);
  EXPECT_EQ(FormatFromName("html"), SourceFormat::kHeader);
  // The name's own extension only: a hidden name or a dotted folder is none.
  EXPECT_EQ(FormatFromName(".md"), SourceFormat::kHeader);
  EXPECT_EQ(FormatFromName("docs/.md"), SourceFormat::kHeader);
  EXPECT_EQ(FormatFromName("a.md/notes"), SourceFormat::kHeader);
  EXPECT_EQ(FormatFromName("a.md/b..md"), SourceFormat::kMarkdown);
  SourceOptions html;
  html.format = SourceFormat::kHtml;
  const Parsed p = Parse(
      "<title>Forced</title><meta name=number content=5><meta name=product content=P>"
      "<meta name=version content=V><meta name=os content=O><p>x</p>",
      html, "page.txt");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.article.title, "Forced");
  SourceFormat format;
  EXPECT_TRUE(ParseFormatName("markdown", format));
  EXPECT_EQ(format, SourceFormat::kMarkdown);
  EXPECT_FALSE(ParseFormatName("md", format));
}

}  // namespace
}  // namespace intake
