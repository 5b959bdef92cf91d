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
  EXPECT_EQ(status.substr(80 - 44), "\x18 \x19 PgUp PgDn Home End to move, ESC to quit ");

  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(frame.at(1, column).attr, 0xCA) << column;   // light green on light red
    EXPECT_EQ(frame.at(12, column).attr, 0xB0) << column;  // black on light cyan
    EXPECT_EQ(frame.at(25, column).attr, 0xA0) << column;  // black on light green
  }
}

}  // namespace
}  // namespace viewer
