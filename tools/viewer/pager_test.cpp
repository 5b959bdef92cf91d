#include "pager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace viewer {
namespace {

using platform::ExtendedKey;

// The text rows on screen (rows 2 to 24), each cut at its last non-blank.
std::vector<std::string> ShownRows(const Pager& pager) {
  platform::Frame frame;
  pager.Render(frame);
  std::vector<std::string> rows;
  for (int row = kTextTop; row < kTextTop + kTextRows; ++row) {
    std::string text;
    for (int column = 1; column <= platform::kColumns; ++column) {
      text += static_cast<char>(frame.at(row, column).ch);
    }
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string RowOf(const platform::Frame& frame, int row) {
  std::string text;
  for (int column = 1; column <= platform::kColumns; ++column) {
    text += static_cast<char>(frame.at(row, column).ch);
  }
  return text;
}

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(PagerTest, BytesBecomeRows) {
  const struct {
    std::string bytes;
    int lines;
    std::vector<std::string> rows;
  } cases[] = {
      {"", 0, {}},
      {"one\r\ntwo\r\n", 2, {"one", "two"}},  // CR LF line ends
      {"one\ntwo", 2, {"one", "two"}},        // LF alone, no last LF
      {"a\rb\r\r\n", 1, {"a\rb\r"}},          // only the CR right before LF goes
      {"x\r", 1, {"x\r"}},                    // a CR at the very end stays
      {"a\n\n\nb\n", 4, {"a", "", "", "b"}},  // empty lines keep their rows
      {"\n", 1, {}},                          // one empty line
      {"a\tb\t\tc", 1, {"a       b               c"}},
      {"\x01\x1b[31m\xb0\xff", 1, {"\x01\x1b[31m\xb0\xff"}},  // shown as glyphs
  };
  for (const auto& c : cases) {
    Pager pager("f", c.bytes);
    EXPECT_EQ(pager.line_count(), c.lines) << testing::PrintToString(c.bytes);
    EXPECT_EQ(ShownRows(pager), c.rows) << testing::PrintToString(c.bytes);
  }
}

TEST(PagerTest, LongLinesFoldAtEightyColumns) {
  const std::string eighty(80, 'a');
  Pager exact("f", eighty + "\nnext\n");
  EXPECT_EQ(exact.row_count(), 2);
  EXPECT_EQ(ShownRows(exact), (std::vector<std::string>{eighty, "next"}));

  Pager longer("f", eighty + "bc\r\nnext\r\n");
  EXPECT_EQ(longer.line_count(), 2);
  EXPECT_EQ(ShownRows(longer), (std::vector<std::string>{eighty, "bc", "next"}));

  // A tab near the edge fills the row; the text goes on at the next one.
  Pager tabbed("f", std::string(78, 'x') + "\ty");
  EXPECT_EQ(ShownRows(tabbed), (std::vector<std::string>{std::string(78, 'x'), "y"}));
}

TEST(PagerTest, KeysMoveWithinTheFile) {
  Pager pager("f", Lines(100));  // 100 rows, the last top is 77
  ASSERT_EQ(pager.MaxTop(), 77);
  const struct {
    std::string key;
    int top;
  } steps[] = {
      {ExtendedKey(platform::scan::kUp), 0},  // not above the first line
      {ExtendedKey(platform::scan::kDown), 1},
      {ExtendedKey(platform::scan::kDown), 2},
      {ExtendedKey(platform::scan::kPgDn), 25},
      {" ", 48},
      {ExtendedKey(platform::scan::kPgDn), 71},
      {ExtendedKey(platform::scan::kPgDn), 77},  // not past the last page
      {ExtendedKey(platform::scan::kDown), 77},
      {ExtendedKey(platform::scan::kPgUp), 54},
      {ExtendedKey(platform::scan::kHome), 0},
      {ExtendedKey(platform::scan::kPgUp), 0},
      {ExtendedKey(platform::scan::kEnd), 77},
      {"x", 77},  // keys the pager does not know change nothing
      {ExtendedKey(platform::scan::kLeft), 77},
      {ExtendedKey(platform::scan::kF1), 77},
      {"\r", 77},
      {std::string(1, '\0'), 77},
      {"k", 76},  // the letter keys of other pagers
      {"b", 53},
      {"g", 0},
      {"j", 1},
      {"b", 0},
      {"G", 77},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(pager.HandleKey(step.key), KeyResult::kStay) << testing::PrintToString(step.key);
    EXPECT_EQ(pager.top(), step.top) << testing::PrintToString(step.key);
  }
  EXPECT_EQ(ShownRows(pager).front(), "line 78");
  EXPECT_EQ(ShownRows(pager).back(), "line 100");
}

TEST(PagerTest, ShortFileNeverScrolls) {
  Pager pager("f", Lines(5));
  for (char scan : {platform::scan::kDown, platform::scan::kPgDn, platform::scan::kEnd}) {
    pager.HandleKey(ExtendedKey(scan));
    EXPECT_EQ(pager.top(), 0);
  }
  Pager empty("f", "");
  empty.HandleKey(ExtendedKey(platform::scan::kEnd));
  EXPECT_EQ(empty.top(), 0);
}

TEST(PagerTest, EscapeAndQQuit) {
  Pager pager("f", Lines(3));
  for (const std::string key : {"\x1b", "q", "Q"}) {
    EXPECT_EQ(pager.HandleKey(key), KeyResult::kQuit) << testing::PrintToString(key);
  }
}

TEST(PagerTest, HelpLineStandsUntilTheNextKey) {
  Pager pager("f", Lines(100));
  for (const std::string key : {"?", "h"}) {
    pager.HandleKey(key);
    platform::Frame frame;
    pager.Render(frame);
    const std::string help = RowOf(frame, kStatusRow);
    EXPECT_TRUE(help.starts_with(" j k \x18\x19 line  Space b page  g G top/end  / find  n N"))
        << help;
    EXPECT_NE(help.find("q quit"), std::string::npos) << help;  // all of it fits
    EXPECT_EQ(pager.HandleKey(ExtendedKey(platform::scan::kDown)), KeyResult::kStay);
    pager.Render(frame);
    EXPECT_TRUE(RowOf(frame, kStatusRow).starts_with(" Line 2-24 of 100")) << key;
    pager.HandleKey("g");
  }
}

// "line N" on every line; the keyword on lines 10 (twice), 50 and 90.
std::string KeywordFile() {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    text += "line " + std::to_string(i);
    if (i == 10) text += " CC-BY-SA and cc-by-sa";
    if (i == 50 || i == 90) text += " Cc-By-Sa";
    text += "\r\n";
  }
  return text;
}

std::string StatusOf(const Pager& pager) {
  platform::Frame frame;
  pager.Render(frame);
  std::string status = RowOf(frame, kStatusRow);
  status.erase(status.find_last_not_of(' ') + 1);
  return status;
}

TEST(PagerTest, KeywordOpensAtItsFirstLineWithEveryOccurrenceFound) {
  Pager pager("f", KeywordFile(), "cc-by-sa");  // upper-cased as the searches take it
  EXPECT_EQ(pager.keyword(), "CC-BY-SA");
  EXPECT_EQ(
      pager.occurrences(),
      (std::vector<Occurrence>{
          {10, 8, 16, 9, 10}, {10, 21, 29, 9, 10}, {50, 8, 16, 49, 50}, {90, 8, 16, 89, 90}}));
  EXPECT_EQ(pager.TopLine(), 10);
  EXPECT_EQ(pager.current(), 0);
  EXPECT_TRUE(StatusOf(pager).starts_with(" Line 10-32 of 100  32%  \"CC-BY-SA\" 1 of 4"))
      << StatusOf(pager);

  // Without a keyword, or with one the file lacks, it opens at line 1.
  EXPECT_EQ(Pager("f", KeywordFile()).TopLine(), 1);
  Pager lacking("f", KeywordFile(), "GPL");
  EXPECT_EQ(lacking.TopLine(), 1);
  EXPECT_TRUE(lacking.occurrences().empty());
  EXPECT_EQ(StatusOf(lacking), " \"GPL\" is not in this file");
  lacking.HandleKey(ExtendedKey(platform::scan::kDown));  // the notice goes with the next key
  EXPECT_TRUE(StatusOf(lacking).starts_with(" Line 2-24 of 100  24%  \"GPL\" 0 found"));
}

TEST(PagerTest, LettersCompareAsTheSearchesCompareThem) {
  const struct {
    std::string text;
    std::string keyword;
    std::vector<int> columns;  // where occurrences start on line 1
  } cases[] = {
      {"Disk full, DISK FULL, disk Full", "disk full", {0, 11, 22}},
      {"aaaa", "AA", {0, 1, 2}},                       // overlapping ones all count
      {"x_y X_Y", "x_y", {0, 4}},                      // marks match only themselves
      {"caf\x82 CAF\x82 caf\x90", "caf\x82", {0, 5}},  // only a..z fold, not \x82 to \x90
      {"\tTAB", "tab", {8}},                           // display columns, after the tab
      {"A\r\nB A", "A", {0}},                          // one line at a time
  };
  for (const auto& c : cases) {
    Pager pager("f", c.text, c.keyword);
    std::vector<int> columns;
    for (const Occurrence& o : pager.occurrences()) {
      if (o.line == 1) columns.push_back(o.column);
    }
    EXPECT_EQ(columns, c.columns) << testing::PrintToString(c.text);
  }
}

TEST(PagerTest, KeysStepThroughTheOccurrences) {
  Pager pager("f", KeywordFile(), "CC-BY-SA");
  ASSERT_EQ(pager.MaxTop(), 77);
  const struct {
    std::string key;
    int top_line;
    int current;
    std::string notice;  // row 25 when it is not the position
  } steps[] = {
      {"n", 10, 1, ""},  // the second one on the same line: no scroll
      {"n", 50, 2, ""},
      {"n", 78, 3, ""},  // line 90 is on the last page
      {"n", 78, 3, " No further \"CC-BY-SA\" below"},
      {"N", 50, 2, ""},
      {"N", 10, 1, ""},
      {"N", 10, 0, ""},
      {"N", 10, 0, " No further \"CC-BY-SA\" above"},
      {"j", 11, 0, ""},  // scrolled off: n starts from the screen's top
      {"n", 50, 2, ""},
      {"G", 78, 2, ""},
      {"N", 50, 2, ""},  // the last one above the screen
      {"g", 1, 2, ""},
      {"n", 10, 0, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key + " to line " + std::to_string(step.top_line));
    EXPECT_EQ(pager.HandleKey(step.key), KeyResult::kStay);
    EXPECT_EQ(pager.TopLine(), step.top_line);
    EXPECT_EQ(pager.current(), step.current);
    if (!step.notice.empty()) {
      EXPECT_EQ(StatusOf(pager), step.notice);
    }
  }

  Pager plain("f", Lines(50));
  plain.HandleKey("n");
  EXPECT_EQ(StatusOf(plain), " No keyword yet: / asks for one");
}

TEST(PagerTest, SlashAsksForAKeywordOnTheLastRow) {
  Pager pager("f", KeywordFile());
  const struct {
    std::string key;
    std::string status;  // row 25, trailing blanks cut
    int top_line;
  } steps[] = {
      {"/", "/", 1},
      {"l", "/l", 1},
      {"q", "/lq", 1},  // keys are text while the prompt stands
      {"\b", "/l", 1},
      {"i", "/li", 1},
      {"n", "/lin", 1},
      {"e", "/line", 1},
      {" ", "/line ", 1},
      {"7", "/line 7", 1},
      {ExtendedKey(platform::scan::kDown), "/line 7", 1},       // no move while typing
      {"\r", " Line 7-29 of 100  29%  \"LINE 7\" 1 of 11", 7},  // lines 7 and 70..79
      {"n", " Line 70-92 of 100  92%  \"LINE 7\" 2 of 11", 70},
      {"/", "/", 70},
      {"\x1b", " Line 70-92 of 100  92%  \"LINE 7\" 2 of 11", 70},  // ESC gives up
      {"/", "/", 70},
      {"\r", " Line 71-93 of 100  93%  \"LINE 7\" 3 of 11", 71},  // RETURN alone: on
      {"/", "/", 71},
      {"\b", " Line 71-93 of 100  93%  \"LINE 7\" 3 of 11", 71},
      {"/", "/", 71},
      {"L", "/L", 71},
      {"I", "/LI", 71},
      {"N", "/LIN", 71},
      {"E", "/LINE", 71},
      {" ", "/LINE ", 71},
      {"2", "/LINE 2", 71},
      {"\r", " \"LINE 2\" found again from the top", 2},  // none below the top: wraps
      {"/", "/", 2},
      {"G", "/G", 2},
      {"P", "/GP", 2},
      {"L", "/GPL", 2},
      {"\r", " \"GPL\" is not in this file", 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.key) + " gives " + step.status);
    EXPECT_EQ(pager.HandleKey(step.key), KeyResult::kStay);
    std::string expected = step.status;
    expected.erase(expected.find_last_not_of(' ') + 1);
    EXPECT_TRUE(StatusOf(pager).starts_with(expected)) << StatusOf(pager);
    EXPECT_EQ(pager.TopLine(), step.top_line);
    EXPECT_EQ(pager.prompting(), step.status.starts_with("/"));
    platform::Frame frame;
    pager.Render(frame);
    EXPECT_EQ(frame.cursor_visible, pager.prompting());
    if (pager.prompting()) {
      EXPECT_EQ(frame.cursor_row, kStatusRow);
      EXPECT_EQ(frame.cursor_column, static_cast<int>(step.status.size()) + 1);
    }
  }
}

// The attribute of each cell of `row` as a letter: "." for text, "f" for an
// occurrence, "C" for the current one.
std::string Highlights(const platform::Frame& frame, int row) {
  std::string marks;
  for (int column = 1; column <= platform::kColumns; ++column) {
    const uint8_t attr = frame.at(row, column).attr;
    marks += attr == 0xB0 ? '.' : attr == 0xE0 ? 'f' : attr == 0xCF ? 'C' : '?';
  }
  marks.erase(marks.find_last_not_of('.') + 1);
  return marks;
}

TEST(PagerTest, RenderHighlightsEveryOccurrenceAndTheCurrentOneApart) {
  // Line 2 folds: its third occurrence starts in column 80 and ends on the
  // next row.
  const std::string text = "no match here\n\tab ab" + std::string(66, ' ') + "AB\nAB\n";
  Pager pager("f", text, "ab");
  platform::Frame frame;
  pager.Render(frame);
  EXPECT_EQ(Highlights(frame, 2), "");
  EXPECT_EQ(Highlights(frame, 3), "........CC.ff" + std::string(66, '.') + "f");
  EXPECT_EQ(Highlights(frame, 4), "f");
  EXPECT_EQ(Highlights(frame, 5), "ff");
  pager.HandleKey("n");
  pager.HandleKey("n");
  pager.Render(frame);
  EXPECT_EQ(Highlights(frame, 3), "........ff.ff" + std::string(66, '.') + "C");
  EXPECT_EQ(Highlights(frame, 4), "C");
  for (int column = 1; column <= 80; ++column) {  // the text stays as it is
    EXPECT_EQ(frame.at(3, column).ch, static_cast<uint8_t>(RowOf(frame, 3)[column - 1]));
  }
}

// A phrase wrapped across a line end (LF or CR LF) is found as the content
// search finds it: highlighted to the line's end and from the next line's
// start, and n / N step over it as one occurrence.
TEST(PagerTest, PhrasesAcrossLineEndsAreFoundAndHighlightedWhole) {
  const std::string text = "if you are\r\n  currently not\nare currently\nare\tcurrently\n";
  Pager pager("f", text, "are currently");
  EXPECT_EQ(pager.occurrences(),
            (std::vector<Occurrence>{{1, 7, 11, 0, 2}, {3, 0, 13, 2, 3}, {4, 0, 17, 3, 4}}));
  platform::Frame frame;
  pager.Render(frame);
  EXPECT_EQ(Highlights(frame, 2), ".......CCC");
  EXPECT_EQ(Highlights(frame, 3), "CCCCCCCCCCC");  // the blanks before it too
  EXPECT_EQ(Highlights(frame, 4), "fffffffffffff");
  EXPECT_EQ(Highlights(frame, 5), "fffffffffffffffff");  // the TAB's columns too
  pager.HandleKey("n");
  EXPECT_EQ(pager.current(), 1);
  // Without a blank the keyword matches as it always did.
  EXPECT_TRUE(Pager("f", text, "arecurrently").occurrences().empty());
}

TEST(PagerTest, PositionNamesFileLinesAndShareSeen) {
  Pager pager("f", Lines(120));
  EXPECT_EQ(pager.Position(), "Line 1-23 of 120  19%");
  pager.HandleKey(ExtendedKey(platform::scan::kEnd));
  EXPECT_EQ(pager.Position(), "Line 98-120 of 120  100%");

  EXPECT_EQ(Pager("f", Lines(5)).Position(), "Line 1-5 of 5  100%");
  EXPECT_EQ(Pager("f", "").Position(), "Empty file");

  // Folded rows count once as lines: two lines of 100 columns fill 4 rows.
  const std::string hundred(100, 'z');
  EXPECT_EQ(Pager("f", hundred + "\n" + hundred + "\n").Position(), "Line 1-2 of 2  100%");
}

TEST(PagerTest, RenderPaintsBannerTextAndStatusInTheProgramColours) {
  Pager pager("Q123.TXT", "first\r\n\x18\x19\xdb\r\n");
  platform::Frame frame;
  frame.cursor_visible = true;
  pager.Render(frame);

  EXPECT_TRUE(frame.bright_backgrounds);
  EXPECT_FALSE(frame.cursor_visible);
  EXPECT_EQ(RowOf(frame, 1), " Q123.TXT" + std::string(71, ' '));
  EXPECT_EQ(RowOf(frame, 2).substr(0, 6), "first ");
  EXPECT_EQ(RowOf(frame, 3).substr(0, 3), "\x18\x19\xdb");  // bytes stay bytes
  EXPECT_EQ(RowOf(frame, 24), std::string(80, ' '));
  const std::string status = RowOf(frame, 25);
  EXPECT_EQ(status.substr(0, 26), " Line 1-2 of 2  100%      ");
  EXPECT_EQ(status.substr(80 - 23), "/ find  ? help  q quit ");

  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(frame.at(1, column).attr, 0xCA) << column;   // light green on light red
    EXPECT_EQ(frame.at(12, column).attr, 0xB0) << column;  // black on light cyan
    EXPECT_EQ(frame.at(25, column).attr, 0xA0) << column;  // black on light green
  }
}

// A long line with TABs folds by display columns on every row, and an
// occurrence on a later row of it is highlighted where it is shown.
TEST(PagerTest, TabbedLinesFoldByColumnsOnEveryRow) {
  const std::string line = std::string(25, '\t') + "end disk";  // 200 columns, then the text
  Pager pager("f", line + "\nnext\n", "disk");
  EXPECT_EQ(pager.row_count(), 4);
  EXPECT_EQ(ShownRows(pager),
            (std::vector<std::string>{"", "", std::string(40, ' ') + "end disk", "next"}));
  ASSERT_EQ(pager.occurrences().size(), 1u);
  EXPECT_EQ(pager.occurrences()[0], (Occurrence{1, 204, 208, 2, 1}));
  platform::Frame frame;
  pager.Render(frame);
  EXPECT_EQ(frame.at(kTextTop + 2, 45).attr, frame.at(kTextTop + 2, 48).attr);
  EXPECT_NE(frame.at(kTextTop + 2, 45).attr, frame.at(kTextTop + 2, 44).attr);
}

// The first frame of a long file needs only its first page laid out: the
// same text as the full frame, the lines on screen on row 25, and the rest
// laid out afterwards, as the counts then say.
TEST(PagerTest, TheFirstPageIsShownBeforeTheRestIsLaidOut) {
  const std::string bytes = Lines(100000) + std::string(200, 'x') + "\tlast\n";
  Pager pager("big", bytes);
  platform::Frame first;
  pager.RenderFirstPage(first);
  EXPECT_FALSE(pager.laid_out());
  EXPECT_EQ(RowOf(first, 25).substr(0, 12), " Line 1-23  ");
  EXPECT_EQ(RowOf(first, 25).substr(80 - 23), "/ find  ? help  q quit ");

  pager.LayOutAll();
  EXPECT_TRUE(pager.laid_out());
  platform::Frame full;
  pager.Render(full);
  for (int row = 1; row < kStatusRow; ++row) EXPECT_EQ(RowOf(first, row), RowOf(full, row)) << row;
  EXPECT_EQ(RowOf(full, 25).substr(0, 26), " Line 1-23 of 100001  0%  ");
  EXPECT_EQ(pager.line_count(), 100001);
  EXPECT_EQ(pager.row_count(), 100000 + 3);  // 200 + a TAB to 208 + "last": 212 columns
  EXPECT_EQ(pager.HandleKey("G"), KeyResult::kStay);
  EXPECT_EQ(ShownRows(pager).back(), std::string(40, 'x') + "        last");

  // A file laid out already shows its full status from the first frame.
  Pager small("small", "one\ntwo\n");
  small.LayOutAll();
  platform::Frame once;
  small.RenderFirstPage(once);
  EXPECT_EQ(RowOf(once, 25).substr(0, 22), " Line 1-2 of 2  100%  ");
}

// The layout keeps a mark every so many lines and measures the lines between
// again when a screen or a search needs them: far into a file of long,
// tabbed, empty and exactly-80-column lines, every page shows what folding
// the lines one by one shows, and occurrences name their lines there too,
// whether the file was laid out in one go or in small steps.
TEST(PagerTest, PagesFarIntoTheFileShowWhatFoldingEachLineShows) {
  std::string bytes;
  std::vector<std::string> rows;  // each line folded by hand, TABs expanded
  std::vector<int> keyword_lines;
  for (int i = 1; i <= 1000; ++i) {
    std::string line;
    switch (i % 5) {
      case 0:
        break;  // empty
      case 1:
        line = "line " + std::to_string(i);
        break;
      case 2:
        line = std::string(80, 'a' + i % 26);
        break;
      case 3:
        line = "\tat " + std::to_string(i) + std::string(150, '-');
        break;
      case 4:
        line = std::string(i % 170, 'z') + " MARK " + std::to_string(i);
        break;
    }
    bytes += line + (i % 2 == 0 ? "\r\n" : "\n");
    if (i % 5 == 4) keyword_lines.push_back(i);
    std::string shown;
    for (char c : line) {
      if (c == '\t') {
        shown.append(8 - shown.size() % 8, ' ');
      } else {
        shown += c;
      }
    }
    if (shown.empty()) rows.emplace_back();
    for (size_t at = 0; at < shown.size(); at += 80) rows.push_back(shown.substr(at, 80));
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);

  for (const size_t step : {size_t{0}, size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(step);
    Pager pager("f", Pager::Borrowed{bytes});
    platform::Frame first;
    pager.RenderFirstPage(first);  // measures the first lines before the rest is laid out
    if (step > 0) {
      while (!pager.LayOutSome(step)) {
      }
    }
    ASSERT_EQ(pager.row_count(), static_cast<int>(rows.size()));
    EXPECT_EQ(pager.line_count(), 1000);
    for (int top = 0;; top = std::min(top + 97, pager.MaxTop())) {
      while (pager.top() < top) pager.HandleKey("j");
      std::vector<std::string> expected(rows.begin() + top, rows.begin() + top + kTextRows);
      while (!expected.empty() && expected.back().empty()) expected.pop_back();
      EXPECT_EQ(ShownRows(pager), expected) << "top " << top;
      if (top == pager.MaxTop()) break;
    }
    for (const char* key : {"/", "m", "a", "r", "k", "\r"}) pager.HandleKey(key);
    std::vector<int> lines;
    for (const Occurrence& o : pager.occurrences()) lines.push_back(o.line);
    EXPECT_EQ(lines, keyword_lines);
  }
}

}  // namespace
}  // namespace viewer
