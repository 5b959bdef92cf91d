// torvdb search and show through the real program on small collections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.h"
#include "scan/article_file.h"
#include "search.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::ScopedEnv;

TEST(QueryTest, TitleSearchListsHitsInProductIdxOrder) {
  // ProductIdx orders by PRODUCT, VER, OS, NUM.
  TempCollection c({{"7", "Printer stops", "Writer", "2.1", "OS", "a\n"},
                    {"42", "  Chart colours  ", "Chart", "1.0", "OS", "b\n"},
                    {"100", "PRINTER setup", "Alpha", "1.0", "OS", "c\n"},
                    {"999999", "no match here", "Alpha", "0.9", "OS", "d\n"},
                    {"5", "Printing", "Writer", "2.0", "OS", "e\n"}});
  const auto printer = RunTool({"search", "--title", "printer", c.dir()});
  EXPECT_EQ(printer.status, 0) << printer.err;
  EXPECT_EQ(printer.out, "Q100\tPRINTER setup\nQ7\tPrinter stops\n");
  const auto print = RunTool({"search", "--title", " PRINT ", c.dir()});
  EXPECT_EQ(print.out, "Q100\tPRINTER setup\nQ5\tPrinting\nQ7\tPrinter stops\n");
  const auto trimmed = RunTool({"search", "--title", "chart", c.dir()});
  EXPECT_EQ(trimmed.out, "Q42\tChart colours\n");
  const auto none = RunTool({"search", "--title", "fax", c.dir()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "torvdb: No records matched\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "-q", "--title", "fax", c.dir()},
        {"-q", "search", "--title", "fax", c.dir()},
        {"search", "--title", "e", "--limit", "1", "--quiet", c.dir()}}) {
    const auto quiet = RunTool(args);
    EXPECT_EQ(quiet.status, args.size() == 5 ? 1 : 0) << testing::PrintToString(args);
    EXPECT_EQ(quiet.err, "") << testing::PrintToString(args);
  }
}

// File order is the order of the fixture, so Q3 precedes Q2. The word stands twice in Q3 and still
// gives one line. The bodies of 4 and 5 lie next to each other, "mo" without a line feed and then
// "dem", so a scan that ignored the border between articles would report a "modem" that no article
// holds.
TEST(QueryTest, ContentSearchListsEachArticleOnceInFileOrder) {
  TempCollection c({{"3", "Third", "P", "V", "O", "modem and modem again\n"},
                    {"1", "First", "P", "V", "O", "no match\n"},
                    {"2", "Second", "P", "V", "O", "the MODEM"},
                    {"4", "Fourth", "P", "V", "O", "mo"},
                    {"5", "Fifth", "P", "V", "O", "dem split across two bodies\n"}});
  const auto run = RunTool({"search", "--content", "Modem", c.dir()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Q3\tThird\nQ2\tSecond\n");
}

// Keywords as technical text is written, in the locale's encoding, any
// length; letters a to z fold, nothing else does.
TEST(QueryTest, KeywordsTakeEveryCharacterTheCollectionHolds) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  // In code page 437 \x82 is a small e acute and \x90 the capital. Article 6 repeats words of 1, 3
  // and 5 in the other case and with other digits, so the cases below show both that ASCII letters
  // fold and that every other character must match exactly.
  TempCollection c({{"1", "One", "P", "V", "O", "export GIT_DIR=/tmp/x\n"},
                    {"2", "Two", "P", "V", "O", "def __init__(self):\n"},
                    {"3", "Three", "P", "V", "O", "git reset HEAD~1 and a[0] = 1\n"},
                    {"4", "Four", "P", "V", "O",
                     "fatal: not a git repository (or any of the\n"
                     "parent directories): .git\n"},
                    {"5", "Five", "P", "V", "O", "my r\x82sum\x82, Error - 42\n"},
                    {"6", "Six", "P", "V", "O", "git_dir head~2 A[1] R\x90SUM\x90\n"}});
  // Brackets, tilde and parentheses stand for themselves. The long phrase is broken by a line feed
  // after "of the" in article 4, so a blank in the keyword has to match a line end too.
  const struct {
    std::string keyword;
    std::string out;
  } kCases[] = {
      {"GIT_DIR", "Q1\tOne\nQ6\tSix\n"},
      {"__init__", "Q2\tTwo\n"},
      {"HEAD~1", "Q3\tThree\n"},
      {"a[0]", "Q3\tThree\n"},
      {"fatal: not a git repository (or any of the parent directories)", "Q4\tFour\n"},
      {"r\u00e9sum\u00e9", "Q5\tFive\n"},  // \x82 is not folded to \x90
      {"R\u00c9SUM\u00c9", "Q6\tSix\n"},
      {"Error \u2013 42", "Q5\tFive\n"},  // the build's dash
      {"  GIT_DIR\t", "Q1\tOne\nQ6\tSix\n"},
  };
  for (const auto& k : kCases) {
    const auto run = RunTool({"search", "--content", k.keyword, c.dir()});
    EXPECT_EQ(run.out, k.out) << k.keyword << "\n" << run.err;
  }
  // A character the code page lacks is an error, not a search that finds nothing, and the message
  // names its code point so that the user can tell which one to change.
  const auto refused = RunTool({"search", "--content", "a \u2603 b", c.dir()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("U+2603 has no form in the collection's code page"), std::string::npos)
      << refused.err;
}

// Several keywords of one kind: each must be there.
TEST(QueryTest, SeveralKeywordsMeanAllOfThem) {
  TempCollection c({{"1", "Printer driver", "P", "V", "O", "paper jam\nafter the driver\n"},
                    {"2", "Printer setup", "P", "V", "O", "paper only\n"},
                    {"3", "Driver update", "P", "V", "O", "driver and paper\n"}});
  // "paper" is in all three bodies, so the empty result for "jam before" shows that one keyword
  // cannot carry the search alone. "paper jam" and "the driver" are on different lines of article
  // 1: each phrase is looked for by itself. In the last case Q3 has "Driver" but not "Printer" in
  // its title and is no hit.
  const struct {
    std::vector<std::string> args;
    std::string out;
  } kCases[] = {
      {{"--content", "paper", "--content", "driver"}, "Q1\tPrinter driver\nQ3\tDriver update\n"},
      {{"--content", "paper", "--content", "jam before"}, ""},
      {{"--content", "paper jam", "--content", "the driver"}, "Q1\tPrinter driver\n"},
      {{"--title", "printer", "--title", "driver"}, "Q1\tPrinter driver\n"},
      {{"--title", "driver", "--title", "printer", "--limit", "1"}, "Q1\tPrinter driver\n"},
  };
  for (const auto& k : kCases) {
    std::vector<std::string> args = {"search"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    args.push_back(c.dir());
    EXPECT_EQ(RunTool(args).out, k.out) << args[2] << " " << args[3];
  }
}

// --lines: each matching line with its number, as grep -n numbers them, in
// every format, as NAME:LINE:TEXT; a phrase across a line end gives both
// lines, and no more.
TEST(QueryTest, LinesShowWhereTheMatchIs) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  TempCollection c(
      {{"7", "Seven", "P", "V", "O", "one\ntwo modem\nthree\nmodem\tfour\nfive MODEM six\nmodem\n"},
       {"8", "Eight", "P", "V", "O", "wrapped at the\nline end caf\x82\nnext\n"}});
  const auto few = RunTool({"search", "--content", "modem", "--lines", c.dir()});
  EXPECT_EQ(few.out, "Q7\tSeven\nQ7:2:two modem\nQ7:4:modem\tfour\nQ7:5:five MODEM six\n");
  const auto all = RunTool({"search", "--content", "modem", "--lines=all", c.dir()});
  EXPECT_EQ(all.out,
            "Q7\tSeven\nQ7:2:two modem\nQ7:4:modem\tfour\nQ7:5:five MODEM six\nQ7:6:modem\n");
  const auto phrase = RunTool({"search", "--content", "the line", "--lines", c.dir()});
  EXPECT_EQ(phrase.out, "Q8\tEight\nQ8:1:wrapped at the\nQ8:2:line end caf\u00e9\n");
  const auto tsv =
      RunTool({"search", "--content", "the line", "--lines", "--format", "tsv", c.dir()});
  EXPECT_EQ(tsv.out,
            "8\tEight\tP\tV\tO\t53\t34\t1\twrapped at the\n"
            "8\tEight\tP\tV\tO\t53\t34\t2\tline end caf\u00e9\n");
  const auto json =
      RunTool({"search", "--content", "the line", "--lines", "--format", "json", c.dir()});
  const nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["number"], "8");
  EXPECT_EQ(object["matches"], nlohmann::json::parse(R"([{"line": 1, "text": "wrapped at the"},
                                      {"line": 2, "text": "line end caf\u00e9"}])"));
}

// The slips --lines could make, each a body that shows one: the line after
// an occurrence that ends its line, a phrase's lines one too many, a CR
// printed raw, a line counted twice toward the three (an occurrence twice
// on it, or two keywords on it), a keyword at the very end with no LF.
TEST(QueryTest, LinesListEachLineOnceAndNoneTooMany) {
  ScopedEnv locale("LC_ALL", "C.UTF-8");
  TempCollection c({
      {"1", "End", "P", "V", "O", "a modem\nnothing\nnothing\n"},
      {"2", "Phrase", "P", "V", "O", "paper\njam here\nnothing\n"},
      {"3", "Crlf", "P", "V", "O", "dial the modem\r\nnothing\r\n"},
      {"4", "Twice", "P", "V", "O", "modem modem modem\nx\nmodem\nmodem\nmodem\n"},
      {"5", "Tail", "P", "V", "O", "x\nlast modem"},
      {"6", "Both", "P", "V", "O", "modem paper\nmodem\npaper\nmodem\n"},
  });
  const struct {
    std::vector<std::string> keywords;
    std::string lines;  // of the hits, in order
  } kCases[] = {
      {{"modem"},
       "Q1:1:a modem\n"
       "Q3:1:dial the modem\\x0d\n"
       "Q4:1:modem modem modem\nQ4:3:modem\nQ4:4:modem\n"
       "Q5:2:last modem\n"
       "Q6:1:modem paper\nQ6:2:modem\nQ6:4:modem\n"},
      {{"paper jam"}, "Q2:1:paper\nQ2:2:jam here\n"},
      {{"modem", "paper"}, "Q6:1:modem paper\nQ6:2:modem\nQ6:3:paper\n"},
  };
  for (const auto& k : kCases) {
    std::vector<std::string> args = {"search", "--lines"};
    for (const std::string& keyword : k.keywords) args.insert(args.end(), {"--content", keyword});
    args.push_back(c.dir());
    const auto run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
      if (line.find('\t') == std::string::npos || line.find(':') < line.find('\t')) {
        lines += line + "\n";
      }
    }
    EXPECT_EQ(lines, k.lines) << testing::PrintToString(k.keywords);
  }
}

// Every form a command prints a number in is a number show and remove
// take: the list's Q042, the tsv's 042, and any other way of writing its
// value. Pelmora's own lookup (the digits as stored) is not this one.
TEST(QueryTest, ShowAndRemoveTakeEveryNumberACommandPrints) {
  TempCollection c({{"042", "Written with zeros", "P", "V", "O", "forty-two\n"},
                    {"1238", "Plain", "P", "V", "O", "twelve\n"}});
  EXPECT_EQ(RunTool({"list", c.dir()}).out, "Q042\tWritten with zeros\nQ1238\tPlain\n");
  for (const std::string number : {"Q042", "q042", "042", "42", "Q42", "000042", "Q000042"}) {
    const auto shown = RunTool({"show", "--body", number, c.dir()});
    EXPECT_EQ(shown.status, 0) << number << ": " << shown.err;
    EXPECT_EQ(shown.out, "forty-two\n") << number;
  }
  for (const std::string number : {"Q1238", "001238", "q1238"}) {
    EXPECT_EQ(RunTool({"show", "--body", number, c.dir()}).out, "twelve\n") << number;
  }
  const auto missing = RunTool({"show", "Q43", c.dir()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Q43 does not exist"), std::string::npos) << missing.err;
  const auto removed = RunTool({"remove", "-C", c.dir(), "Q42", "q001238"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(RunTool({"list", c.dir()}).out, "");
}

// Counts line feeds, so a last line without one would not be counted.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Data on standard output, one line per hit, so `| wc -l` counts hits; the
// notice of a list cut by the limit on standard error, with the number of
// hits left out. --limit 0 lists them all, past the program's 200.
TEST(QueryTest, TheLimitCutsTheListAndTheNoticeSaysHowManyMore) {
  for (const int count : {200, 201, 250}) {
    SCOPED_TRACE(count);
    std::vector<FixtureArticle> articles;
    for (int i = 1; i <= count; ++i) {
      articles.push_back(
          {std::to_string(i), "Match " + std::to_string(i), "P", "V", "O", "keyword inside\n"});
    }
    TempCollection c(articles);
    for (const char* mode : {"--title", "--content"}) {
      SCOPED_TRACE(mode);
      const std::string keyword = mode[2] == 't' ? "match" : "keyword";
      const struct {
        std::vector<std::string> limit;
        int shown;
        std::string notice;  // with "%": the hits left out; "" and cut: no count
      } kCases[] = {
          {{"--stop-at-limit"},
           200,
           "More than 200 records matched - only first 200 will be shown"},
          {{}, 200, "More than 200 records matched - only first 200 will be shown (% more"},
          {{"--limit", "200"},
           200,
           "More than 200 records matched - only first 200 will be shown (% more"},
          {{"--limit", "5"}, 5, "More than 5 records matched - only first 5 will be shown (% more"},
          {{"--limit", "0"}, count, ""},
          {{"--limit", "1000"}, count, ""},
      };
      for (const auto& test : kCases) {
        std::vector<std::string> args = {"search", mode, keyword, c.dir()};
        args.insert(args.end(), test.limit.begin(), test.limit.end());
        const auto run = RunTool(args);
        SCOPED_TRACE(test.limit.empty() ? "default" : test.limit.back());
        ASSERT_EQ(run.status, 0) << run.err;
        const int shown = std::min(test.shown, count);
        EXPECT_EQ(Lines(run.out), static_cast<std::size_t>(shown));
        EXPECT_EQ(run.out.substr(0, 21), "Q1\tMatch 1\nQ2\tMatch 2");
        EXPECT_EQ(run.out.find("More than"), std::string::npos);
        std::string notice;
        if (count > shown) {
          notice = test.notice;
          if (const size_t more = notice.find('%'); more != std::string::npos) {
            notice.replace(more, 1, std::to_string(count - shown));
            notice += "; --limit 0 shows all)";
          }
          notice = "torvdb: " + notice + "\n";
        }
        EXPECT_EQ(run.err, notice);
      }
    }
  }
}

// As grep: 0 with a hit, 1 without one, 2 for every error.
TEST(QueryTest, SearchExitsAsGrepDoes) {
  TempCollection c({{"1", "Printer stops", "P", "V", "O", "modem\n"}});
  TempDir empty;
  // "modem" is only in the body and "printer" only in the title, so each kind of search must miss
  // the other's word. A directory without a collection gives 2 and not 1, which lets a script tell
  // it from a search without hits.
  const struct {
    std::vector<std::string> args;
    int status;
  } kCases[] = {
      {{"search", "--title", "printer", c.dir()}, 0},
      {{"search", "--content", "modem", c.dir()}, 0},
      {{"search", "--title", "modem", c.dir()}, 1},
      {{"search", "--content", "printer", c.dir()}, 1},
      {{"search", "--title", "printer", "--format", "json", c.dir()}, 0},
      {{"search", "--title", "fax", "--format", "tsv", c.dir()}, 1},
      {{"search", "--title", "printer", empty.path()}, 2},
      {{"search", "--title", "a~b", c.dir()}, 1},
      {{"search", "--title", "\xF0\x9F\x98\x80", c.dir()}, 2},
      {{"search", "--title", "printer", "--format", "xml", c.dir()}, 2},
      {{"search", "--title", "printer", "--limit", "-1", c.dir()}, 2},
      {{"search", "--title", "printer", "--limit", "many", c.dir()}, 2},
      {{"search", "--bogus", c.dir()}, 2},
      {{"search", c.dir()}, 2},
  };
  for (const auto& test : kCases) {
    std::string shown;
    for (const auto& a : test.args) shown += a + " ";
    const auto run = RunTool(test.args);
    EXPECT_EQ(run.status, test.status) << shown << "\n" << run.err;
    // Whoever reads the output through a pipe must not take part of a failed run for hits.
    if (test.status == 2) {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
}

// A title with bytes a hostile collection might hold, and one in code page
// 437 beyond ASCII.
const std::vector<FixtureArticle> kOddTitles = {
    {"1", "Bad \x1b]0;owned\x07\x1b[2J title", "Writer", "2.1", "OS", "first body\n"},
    {"22", "M\x81ller r\x82sum\x82 \xc9\xcd\xbb title", "Writer", "3.0", "OS 2", "second\n"},
};

TEST(QueryTest, FormatsGiveEveryFieldInTheLocalesEncoding) {
  const ScopedEnv locale("LC_ALL", "C.UTF-8");
  TempCollection c(kOddTitles);
  // Byte 1B is shown as the arrow that code page 437 has at that place, and byte 07 as the four
  // characters \x07, so neither reaches the terminal as a control.
  const auto text = RunTool({"search", "--title", "title", c.dir()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Q1\tBad \u2190]0;owned\\x07\u2190[2J title\n"
            "Q22\tM\xc3\xbcller r\xc3\xa9sum\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 title\n");

  // The last two columns are start and length: "first body" with its line feed takes bytes 1 to
  // 11, so the second article starts at 12 and is 7 long.
  const auto tsv = RunTool({"search", "--title", "title", "--format", "tsv", c.dir()});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_EQ(tsv.out,
            "1\tBad \u2190]0;owned\\x07\u2190[2J title\tWriter\t2.1\tOS\t1\t11\n"
            "22\tM\xc3\xbcller r\xc3\xa9sum\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 "
            "title\tWriter\t3.0\tOS 2\t12\t7\n");

  // "body" occurs in the text of article 1 only, so one object is expected.
  const auto json = RunTool({"search", "--content", "body", "--format", "json", c.dir()});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(Lines(json.out), 1u) << json.out;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  const nlohmann::json hit = nlohmann::json::parse(json.out);
  // Parsed objects are compared, so the order of the members is free, but a missing or an extra
  // one fails.
  EXPECT_EQ(hit, nlohmann::json::parse(
                     R"({"number": "1", "title": "Bad \u2190]0;owned\u0007\u2190[2J title",
      "product": "Writer", "version": "2.1", "os": "OS", "start": 1, "length": 11})"));

  // Under the C locale, nothing from 128 up reaches the output.
  const ScopedEnv c_locale("LC_ALL", "C");
  const auto ascii = RunTool({"search", "--title", "title", c.dir()});
  for (const char ch : ascii.out) ASSERT_LT(static_cast<unsigned char>(ch), 128) << ascii.out;
  // Only the start of the line is checked; the test leaves open what stands in for the letter
  // after M.
  EXPECT_NE(ascii.out.find("Q22\tM"), std::string::npos) << ascii.out;
}

TEST(QueryTest, ShowConvertsToUtf8OrGivesTheStoredBytes) {
  const std::string body =
      "Gr\x81\xe1"
      "e\n\xc9\xcd\xbb\n";  // Grüße, ╔═╗
  TempCollection c({{"5", "Shown", "P", "V", "O", body}});
  // The stored bytes only when asked for by name.
  const auto stored = RunTool({"show", "--body", "--cp437", "5", c.dir()});
  ASSERT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(stored.out, body);
  const std::string body_utf8 =
      "Gr\xc3\xbc\xc3\x9f"
      "e\n\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\n";
  EXPECT_EQ(RunTool({"show", "--utf8", "--body", "5", c.dir()}).out, body_utf8);
  {
    // The old --raw is --body now: under a UTF-8 locale, UTF-8.
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    const auto raw = RunTool({"show", "--raw", "5", c.dir()});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, body_utf8);
    EXPECT_EQ(raw.err, "torvdb: --raw is now --body\n");
  }
  // A body longer than one piece of the stream comes out whole.
  std::string long_body;
  for (int i = 0; long_body.size() < 300000; ++i) long_body += "line " + std::to_string(i) + "\n";
  TempCollection big({{"6", "Long", "P", "V", "O", long_body}});
  const auto whole = RunTool({"show", "--body", "6", big.dir()});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(whole.out == long_body) << whole.out.size() << " bytes, not " << long_body.size();
  const auto file = RunTool({"show", "--utf8", "5", c.dir()});
  EXPECT_EQ(file.out.rfind("Gr\xc3\xbc\xc3\x9f"
                           "e\r\n\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\r\n",
                           0),
            0u);
  EXPECT_NE(file.out.find(scan::Disclaimer.substr(0, 20)), std::string::npos);
}

// On a terminal no escape sequence from a body passes, whatever the options.
// The test runs under the C locale (nothing here sets one).
TEST(QueryTest, ShowOnATerminalEscapesControls) {
  TempCollection c({{"5", "Shown", "P", "V", "O",
                     "a\x1b]0;owned\x07\tb\x9b"
                     "2J\n"}});
  const struct {
    std::vector<std::string> options;
    std::string shown;
  } kCases[] = {
      // The stored bytes: CP437 9B is a cent sign, and a C1 control (CSI)
      // to an 8-bit terminal, so it shows escaped, as ESC does.
      {{"--body", "--cp437"}, "a\\x1b]0;owned\\x07\tb\\x9b2J\n"},
      // Converted, ESC is the glyph of its byte, an arrow.
      {{"--body", "--utf8"}, "a\u2190]0;owned\\x07\tb\u00a22J\n"},
      {{"--body"}, "a<-]0;owned\\x07\tb?2J\n"},
      // The article file in the locale's encoding, ASCII here: the arrow
      // transliterated, the cent sign with no form there.
      {{}, "a<-]0;owned\\x07\tb?2J\r\n"},
  };
  for (const auto& test : kCases) {
    std::vector<std::string> args = {"show"};
    args.insert(args.end(), test.options.begin(), test.options.end());
    args.insert(args.end(), {"5", c.dir()});
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(Main(args, Streams{out, err, true}), kExitOk) << err.str();
    const std::string shown =
        test.options.empty() ? out.str().substr(0, test.shown.size()) : out.str();
    EXPECT_EQ(shown, test.shown) << testing::PrintToString(test.options);
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
  }
}

TEST(QueryTest, ShowWritesTheArticleFileBytes) {
  const std::string body = "line one\nline two\r\n\nlast";
  TempCollection c(
      {{"12", "Shown", "P", "V", "O", "other\n"}, {"123", "Shown", "P", "V", "O", body}});
  const auto run = RunTool({"show", "123", c.dir()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, scan::ArticleFileBytes(body));
  EXPECT_EQ(run.out.rfind("line one\r\nline two\r\r\n\r\nlast\r\n", 0), 0u);
  EXPECT_EQ(run.out.substr(run.out.size() - scan::Disclaimer.size()), scan::Disclaimer);

  // Unlike Pelmora's retrieval by number (the digits as typed), the value:
  // 0123 is 123.
  EXPECT_EQ(RunTool({"show", "0123", c.dir()}).out, run.out);
  for (const char* missing : {"124", "0124"}) {
    const auto miss = RunTool({"show", missing, c.dir()});
    EXPECT_EQ(miss.status, 1);
    EXPECT_EQ(miss.out, "");
    EXPECT_NE(miss.err.find("Document number Q124 does not exist in the database"),
              std::string::npos)
        << miss.err;
  }
}

TEST(QueryTest, AnEmptyBodyShowsAsOneEmptyLine) {
  TempCollection c({{"1", "Empty", "P", "V", "O", ""}});
  const auto run = RunTool({"show", "1", c.dir()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "\r\n" + std::string(scan::Disclaimer));
}

TEST(QueryTest, ADirectoryWithoutACollectionIsAFailureAndStaysEmpty) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"search", "--title", "x", dir.path()},
        std::vector<std::string>{"search", "--content", "x", dir.path()},
        std::vector<std::string>{"show", "1", dir.path()}}) {
    const auto run = RunTool(args);
    // A collection that cannot be opened is 2 for search, where 1 means no hit, but 1 for show.
    EXPECT_EQ(run.status, args[0] == "search" ? 2 : 1) << args[0];
    EXPECT_NE(run.err.find("cannot open the collection in " + dir.path()), std::string::npos)
        << run.err;
  }
  // A failed open must not leave anything behind in the directory.
  EXPECT_TRUE(torvdb_testing::Entries(dir.path()).empty());
}

}  // namespace
}  // namespace torvdb
