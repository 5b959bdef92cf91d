/*
 * Checks the console layer through its virtual screen: tests draw, then read back cells,
 * attributes, cursor and text area. ConsoleTest begins in the state of program start, with text
 * area 1 to 24, while FramedConsoleTest begins with the banner drawn and area 3 to 25; several
 * expected rows depend on which one is used. The fixtures supply a keyboard, speaker, display and
 * clock that the tests can script or inspect, and turn fatal stops into a FatalStop exception.
 * Tables cover colours, wrapping, control characters and numbers.
 */
#include "ui/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/screen_text.h"

namespace ui {
namespace {

using testing_support::Attr;
using testing_support::ConsoleTest;
using testing_support::FatalStop;
using testing_support::FramedConsoleTest;
using testing_support::RowHasAttr;
using testing_support::RowText;
using testing_support::ScreenText;
using testing_support::ToneCall;

// Builds the expected row without calling FullWidth, so the comparison does not rest on the
// console's own code.
std::string Padded(std::string_view text) {
  std::string row(text);
  row.resize(80, ' ');
  return row;
}

// Fills rows 3..25 with "row N" so scrolling is visible.
void LabelWorkArea() {
  for (int row = 3; row <= 25; ++row) {
    MoveCursor(row, 1);
    WriteText("row " + std::to_string(row));
  }
}

// ---- Colours --------------------------------------------------------------

struct PairCase {
  int foreground;
  int background;
  uint8_t attribute;
  int shown_foreground;  // with bright backgrounds on
  int shown_background;
};

// Every pair the program uses and what it shows with bright backgrounds.
constexpr PairCase kPairs[] = {
    {15, 0, 0x0F, 15, 0},   // white on black
    {20, 3, 0xB4, 4, 11},   // red on light cyan
    {26, 4, 0xCA, 10, 12},  // light green on light red
    {16, 4, 0xC0, 0, 12},   // black on light red
    {16, 3, 0xB0, 0, 11},   // black on light cyan
    {17, 3, 0xB1, 1, 11},   // blue on light cyan
    {17, 4, 0xC1, 1, 12},   // blue on light red
    {16, 2, 0xA0, 0, 10},   // black on light green
    {31, 4, 0xCF, 15, 12},  // white on light red
    {15, 1, 0x1F, 15, 1},   // white on blue
    {14, 1, 0x1E, 14, 1},   // yellow on blue
};

TEST_F(ConsoleTest, EveryColourPairWritesItsAttribute) {
  for (const PairCase& p : kPairs) {
    SCOPED_TRACE(std::to_string(p.foreground) + " on " + std::to_string(p.background));
    SetColour(p.foreground, p.background);
    MoveCursor(1, 1);
    WriteText("x");
    const uint8_t attr = Attr(1, 1);
    EXPECT_EQ(attr, p.attribute);
    EXPECT_EQ(attr & 0x0F, p.shown_foreground);
    // Bits 4 to 6 hold the background, and bit 7 adds 8 to it.
    EXPECT_EQ(((attr >> 4) & 7) + ((attr & 0x80) ? 8 : 0), p.shown_background);
  }
}

TEST_F(ConsoleTest, ForegroundAloneKeepsTheBackground) {
  SetColour(26, 4);
  SetColour(15, 1);
  // The background kept is the one set last, 1, not the 4 from the call before it.
  SetColour(14);
  EXPECT_EQ(Attribute(), 0x1E);  // yellow on blue, not on light red
}

TEST_F(ConsoleTest, BackgroundAboveSevenUsesItsLowBits) {
  // 11 is accepted but stored as 11 & 7 = 3, so the attribute is 0x31 and bit 7 stays clear.
  SetColour(1, 11);
  EXPECT_EQ(Attribute(), AttributeOf(1, 3));
}

TEST_F(ConsoleTest, SettingAColourChangesNothingOnScreen) {
  WriteText("abc");
  // Screen() returns a reference to the live frame, so a copy is needed to compare before with
  // after.
  const platform::Frame before = Screen();
  SetColour(31, 4, 5);
  EXPECT_EQ(Screen().cells, before.cells);
  EXPECT_EQ(BorderColour(), 5);
}

// ---- Illegal function call -------------------------------------------------

TEST_F(ConsoleTest, OutOfRangeArgumentsAreIllegalFunctionCalls) {
  // The arguments lie just past a limit: 32 and -1 for the foreground, 16 for the background and
  // the border, rows 0 and 26, and an area whose top is below its bottom.
  EXPECT_THROW(SetColour(32), FatalStop);
  EXPECT_THROW(SetColour(-1), FatalStop);
  EXPECT_THROW(SetColour(15, 16), FatalStop);
  EXPECT_THROW(SetColour(15, 1, 16), FatalStop);
  EXPECT_THROW(SetTextArea(0, 10), FatalStop);
  EXPECT_THROW(SetTextArea(5, 4), FatalStop);
  EXPECT_THROW(SetTextArea(1, 26), FatalStop);
  // With the area ending at row 20, row 21 is outside it without being the exempt row 25.
  SetTextArea(3, 20);
  EXPECT_THROW(MoveCursor(2, 1), FatalStop);   // above the area
  EXPECT_THROW(MoveCursor(21, 1), FatalStop);  // below it, not row 25
  EXPECT_THROW(MoveCursor(3, 0), FatalStop);
  EXPECT_THROW(MoveCursor(3, 81), FatalStop);
  MoveCursor(25, 80);  // row 25 is always allowed
  // Caught by hand because the code and the message are checked, not just the type.
  try {
    SetColour(40);
    FAIL() << "no fatal stop";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.code, base::kIllegalFunctionCall);
    EXPECT_STREQ(stop.what(), "Illegal function call");
  }
}

TEST_F(ConsoleTest, IllegalCallsChangeNothing) {
  SetColour(17, 3);
  // The foreground 15 is valid and the background 20 is not; neither may be stored.
  EXPECT_THROW(SetColour(15, 20), FatalStop);
  EXPECT_EQ(Attribute(), AttributeOf(17, 3));
  // A refused area must leave both limits alone, here still the starting 1 and 24.
  EXPECT_THROW(SetTextArea(4, 2), FatalStop);
  EXPECT_EQ(TextAreaTop(), 1);
  EXPECT_EQ(TextAreaBottom(), 24);
}

// ---- Text area, clear, cursor ---------------------------------------------

TEST_F(ConsoleTest, StartsWithTextAreaRowsOneToTwentyFourAndCursorHidden) {
  EXPECT_EQ(TextAreaTop(), 1);
  EXPECT_EQ(TextAreaBottom(), 24);
  EXPECT_FALSE(Screen().cursor_visible);
  EXPECT_FALSE(Screen().bright_backgrounds);
}

TEST_F(FramedConsoleTest, ClearingTheWorkAreaLeavesTheBanner) {
  // RowText hands back strings, so these hold the banner as it was before the clear.
  const std::string row1 = RowText(1), row2 = RowText(2);
  SetColour(17, 3);
  MoveCursor(10, 10);
  ClearTextArea();
  EXPECT_EQ(RowText(1), row1);
  EXPECT_EQ(RowText(2), row2);
  EXPECT_TRUE(RowHasAttr(1, AttributeOf(26, 4)));
  for (int row = 3; row <= 25; ++row) EXPECT_TRUE(RowHasAttr(row, AttributeOf(17, 3))) << row;
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 1);
}

// SetTextArea moves the cursor even though it draws nothing, so callers have to position again
// after it.
TEST_F(ConsoleTest, SetTextAreaMovesTheCursorAndClearsNothing) {
  WriteText("keep");
  MoveCursor(12, 40);
  SetTextArea(5, 9);
  EXPECT_EQ(CursorRow(), 5);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(RowText(1).substr(0, 4), "keep");
}

// ---- Writing text ----------------------------------------------------------

TEST_F(FramedConsoleTest, EightyCharactersFillRowTwentyFiveWithoutScrolling) {
  LabelWorkArea();
  const std::string before = ScreenText(1, 24);
  MoveCursor(25, 1);
  // Row 25 is the bottom row of the area here. Ending the line as soon as column 80 is filled
  // would scroll rows 3 to 24, so the cursor waits at column 81 instead.
  WriteText(std::string(80, '#'));
  EXPECT_EQ(ScreenText(1, 24), before);
  EXPECT_EQ(RowText(25), std::string(80, '#'));
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 81);
  EXPECT_EQ(Screen().cursor_column, 80);  // shown in the last column
}

TEST_F(FramedConsoleTest, TheCharacterAfterColumnEightyStartsTheNextRow) {
  MoveCursor(10, 1);
  WriteText(std::string(80, 'a'));
  EXPECT_EQ(CursorColumn(), 81);
  // The line end owed since the eightieth character happens now, and "b" then takes column 1,
  // leaving the cursor in column 2.
  WriteText("b");
  EXPECT_EQ(RowText(11)[0], 'b');
  EXPECT_EQ(CursorRow(), 11);
  EXPECT_EQ(CursorColumn(), 2);
}

// A string moves to a new row as a whole rather than being split, unless it already starts in
// column 1.
TEST_F(FramedConsoleTest, ALongStringStartsANewLineUnlessInColumnOne) {
  struct Case {
    int column;
    std::size_t length;
    int row_written;
    int column_written;
  };
  // From column 71 there are 80 - 71 + 1 = 10 columns left. Length 10 stays, length 11 goes to row
  // 11. The 90 characters from column 1 start on row 10 and run over into row 11.
  const Case cases[] = {
      {71, 10, 10, 71},                  // exactly the columns left: stays
      {71, 11, 11, 1},                   // one more: line end first
      {80, 1, 10, 80},                   // last column
      {80, 2, 11, 1},   {1, 90, 10, 1},  // column 1: no line end even when too long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + "+" + std::to_string(c.length));
    // Wipes the text of the case before, which the blank check below depends on.
    ClearTextArea();
    MoveCursor(10, c.column);
    WriteText(std::string(c.length, 'z'));
    EXPECT_EQ(Screen().at(c.row_written, c.column_written).ch, 'z');
    // A blank to the left shows that the text began at this column and not earlier. Column 1 has
    // no left neighbour to look at.
    if (c.column_written > 1) {
      EXPECT_EQ(Screen().at(c.row_written, c.column_written - 1).ch, ' ');
    }
  }
}

TEST_F(FramedConsoleTest, PastTheEndAnyStringStartsANewLine) {
  MoveCursor(10, 1);
  WriteText(std::string(80, 'a'));
  // WriteText ends the full row before PutGlyph would. That puts the cursor in column 1, so
  // PutGlyph adds no second line end and "b" lands on row 11, not 12.
  WriteText("b");  // 0 columns left, not in column 1
  EXPECT_EQ(RowText(11).substr(0, 1), "b");
}

TEST_F(FramedConsoleTest, LineEndOnTheBottomRowScrollsTheArea) {
  LabelWorkArea();
  // The row that scrolls in is blanked in the colour current at that moment, so the colour is
  // changed before the scroll.
  SetColour(17, 3);
  MoveCursor(24, 1);
  WriteLine("x");  // row 24 is not the bottom: no scroll
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(RowText(3).substr(0, 5), "row 3");
  // The line end after "y" scrolls rows 3 to 25 up by one, so "y" itself ends on row 24. It
  // overwrote just the first letter of "row 25", which is why one character is compared.
  WriteLine("y");  // row 25 is the bottom of rows 3..25
  EXPECT_EQ(RowText(3).substr(0, 5), "row 4");
  EXPECT_EQ(RowText(24).substr(0, 1), "y");
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_TRUE(RowHasAttr(25, AttributeOf(17, 3)));
  EXPECT_EQ(RowText(1).substr(0, 7), std::string(kProgramBanner.substr(0, 7)));
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 1);
}

// Covers the starting state, where the area ends at 24 and a hint row lies below it.
TEST_F(ConsoleTest, RowTwentyFiveBelowTheAreaScrollsTheArea) {
  for (int row = 1; row <= 24; ++row) {
    MoveCursor(row, 1);
    WriteText("r" + std::to_string(row));
  }
  MoveCursor(25, 1);
  // A line end on row 25 scrolls rows 1 to 24 and puts the cursor on row 24. Label r24 moves to
  // row 23 and r1 is lost.
  WriteLine("bottom");
  EXPECT_EQ(RowText(25).substr(0, 6), "bottom");  // row 25 itself stays
  EXPECT_EQ(RowText(1).substr(0, 2), "r2");
  EXPECT_EQ(RowText(23).substr(0, 3), "r24");
  EXPECT_EQ(RowText(24), std::string(80, ' '));
  EXPECT_EQ(CursorRow(), 24);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, WritingPastRowTwentyFiveBelowTheAreaGoesToTheAreaBottom) {
  MoveCursor(25, 1);
  WriteText(std::string(80, 'a'));
  // Same path as a line end on row 25, but reached because the row is full.
  WriteText("b");  // 0 columns left: line end, into row 24 after a scroll
  EXPECT_EQ(RowText(25), std::string(80, 'a'));
  EXPECT_EQ(RowText(24).substr(0, 1), "b");
}

TEST_F(FramedConsoleTest, ScrollingStaysInsideASmallArea) {
  LabelWorkArea();
  SetTextArea(10, 12);
  MoveCursor(12, 1);
  // "new" covers the start of "row 12" and moves up to row 11 with the scroll. Rows 9 and 13, just
  // outside the area, show that the copy stops at both limits.
  WriteLine("new");
  EXPECT_EQ(RowText(9).substr(0, 5), "row 9");
  EXPECT_EQ(RowText(10).substr(0, 6), "row 11");
  EXPECT_EQ(RowText(11).substr(0, 3), "new");
  EXPECT_EQ(RowText(12), std::string(80, ' '));
  EXPECT_EQ(RowText(13).substr(0, 6), "row 13");
}

// ---- Control characters ----------------------------------------------------

struct ControlCase {
  const char* name;
  int row, column;  // where the cursor starts (area rows 5..10)
  std::string text;
  int end_row, end_column;
};

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
  // Tab stops are at 8k + 1, so 8 goes to 9 and 9 to 17. From 75 the next stop would be 81, which
  // is the past-the-end position. Left and right cross row ends inside the area but stop at its
  // corners, and up and down stop at its edges without scrolling.
  const ControlCase cases[] = {
      {"tab from 1", 6, 1, "\t", 6, 9},
      {"tab from 8", 6, 8, "\t", 6, 9},
      {"tab from 9", 6, 9, "\t", 6, 17},
      {"tab from 75", 6, 75, "\t", 6, 81},
      {"LF", 6, 30, "\n", 7, 1},
      {"CR", 6, 30, "\r", 7, 1},
      {"home", 8, 30, "\x0b", 5, 1},
      {"right", 6, 30, "\x1c", 6, 31},
      {"right at 80", 6, 80, "\x1c", 7, 1},
      {"right at 80 on bottom row", 10, 80, "\x1c", 10, 80},
      {"left", 6, 30, "\x1d", 6, 29},
      {"left at 1", 6, 1, "\x1d", 5, 80},
      {"left at 1 on top row", 5, 1, "\x1d", 5, 1},
      {"up", 6, 30, "\x1e", 5, 30},
      {"up on top row", 5, 30, "\x1e", 5, 30},
      {"down", 6, 30, "\x1f", 7, 30},
      {"down on bottom row", 10, 30, "\x1f", 10, 30},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the area again for each case, so the starting state does not depend on the one before.
    SetTextArea(5, 10);
    MoveCursor(c.row, c.column);
    WriteText(c.text);
    EXPECT_EQ(CursorRow(), c.end_row);
    EXPECT_EQ(CursorColumn(), c.end_column);
  }
}

TEST_F(ConsoleTest, LeftFromPastTheEndLandsOnTheLastColumn) {
  MoveCursor(3, 1);
  WriteText(std::string(80, 'a'));
  // The underscore needs a cell and none is left, so the string first ends the line and starts at
  // row 4, column 1. The left move goes back to row 3, column 80, the underscore replaces the last
  // "a" and moves the cursor to 81, and the second left returns it to 80.
  WriteText("\x1d_\x1d");
  EXPECT_EQ(RowText(3).back(), '_');
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 80);
}

TEST_F(ConsoleTest, TabWritesBlanksInTheCurrentColour) {
  MoveCursor(4, 1);
  WriteText("abcdefghijk");
  MoveCursor(4, 3);
  SetColour(15, 1);
  // From column 3 the tab overwrites columns 3 to 8 with six blanks and Z takes column 9, so "j"
  // and "k" in columns 10 and 11 survive. A tab therefore erases what it passes over.
  WriteText("\tZ");
  EXPECT_EQ(RowText(4).substr(0, 11), "ab      Zjk");
  EXPECT_TRUE(RowHasAttr(4, AttributeOf(15, 1), 3, 9));
}

// Code 12 clears the area of rows 5 and 6 alone; the hint on row 25 lies outside and must stay.
TEST_F(ConsoleTest, FormFeedClearsTheTextArea) {
  SetTextArea(5, 6);
  MoveCursor(5, 1);
  WriteText("abc");
  MoveCursor(25, 1);
  WriteText("hint");
  MoveCursor(6, 10);
  WriteText("\x0c");
  EXPECT_EQ(RowText(5), std::string(80, ' '));
  EXPECT_EQ(RowText(25).substr(0, 4), "hint");
  EXPECT_EQ(CursorRow(), 5);
  EXPECT_EQ(CursorColumn(), 1);
}

TEST_F(ConsoleTest, BellSoundsAShortToneAndWritesNothing) {
  MoveCursor(3, 5);
  // The test asks for some audible tone and leaves pitch and length open, so those can be tuned
  // without touching it.
  WriteText("\a");
  ASSERT_EQ(speaker.tones.size(), 1u);
  EXPECT_GT(speaker.tones[0].frequency_hz, 0);
  EXPECT_GT(speaker.tones[0].duration_ticks, 0);
  EXPECT_EQ(RowText(3), std::string(80, ' '));
  EXPECT_EQ(CursorColumn(), 5);
}

TEST_F(ConsoleTest, OtherCodesAreGlyphs) {
  // Built from a list of characters because it starts with a zero byte, which would end a plain
  // literal. The codes include neighbours of the acting ones, such as 8 beside 7 and 9, and 27
  // beside 28.
  const std::string glyphs = {'\0', 1, 8, 24, 25, 27, 127, static_cast<char>(0xDB)};
  MoveCursor(2, 1);
  WriteText(glyphs);
  EXPECT_EQ(RowText(2).substr(0, glyphs.size()), glyphs);
  EXPECT_EQ(CursorColumn(), 1 + static_cast<int>(glyphs.size()));
}

// ---- Numbers ---------------------------------------------------------------

TEST(FormatNumberTest, SignPositionDigitsAndTrailingBlank) {
  struct Case {
    int number;
    const char* with_blank;
    const char* without;
  };
  // A non-negative number has a blank where the minus sign would go, so numbers of equal digits
  // line up whatever their sign.
  const Case cases[] = {
      {42, " 42 ", " 42"},
      {0, " 0 ", " 0"},
      {-7, "-7 ", "-7"},
      {5, " 5 ", " 5"},
      {32767, " 32767 ", " 32767"},
      {-32768, "-32768 ", "-32768"},
      {100, " 100 ", " 100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatNumber(c.number, true), c.with_blank);
    EXPECT_EQ(FormatNumber(c.number, false), c.without);
  }
}

TEST_F(ConsoleTest, WriteNumberEndsTheLine) {
  MoveCursor(7, 18);
  WriteNumber(5);
  // Index 16 is column 17, one before the number. Column 18 holds the sign position, 19 the digit
  // and 20 the trailing blank.
  EXPECT_EQ(RowText(7).substr(16, 6), "  5   ");
  EXPECT_EQ(CursorRow(), 8);
  EXPECT_EQ(CursorColumn(), 1);
  MoveCursor(9, 18);
  WriteNumber(-12);
  EXPECT_EQ(RowText(9).substr(16, 6), " -12  ");
  EXPECT_EQ(Screen().at(9, 18).ch, '-');
}

TEST_F(ConsoleTest, ANumberThatDoesNotFitStartsTheNextRow) {
  MoveCursor(7, 78);
  // The trailing blank counts towards the length. " 42" alone would have fitted in columns 78 to
  // 80, but " 42 " moves to row 8 and its line end leaves the cursor on row 9.
  WriteNumber(42);  // four characters, three columns left
  EXPECT_EQ(RowText(7), std::string(80, ' '));
  EXPECT_EQ(RowText(8).substr(0, 4), " 42 ");
  EXPECT_EQ(CursorRow(), 9);
}

// ---- Keys, tones, presenting -----------------------------------------------

TEST_F(ConsoleTest, ReadKeyReturnsAtOnce) {
  EXPECT_EQ(ReadKey(), "");
  keyboard.Push(platform::ExtendedKey('H'));
  // The expected string is given its length because it begins with a zero byte.
  EXPECT_EQ(ReadKey(), std::string("\0H", 2));
  EXPECT_EQ(ReadKey(), "");
}

TEST_F(ConsoleTest, WaitKeyShowsTheScreenFirst) {
  MoveCursor(3, 1);
  WriteText("shown");
  keyboard.Push("x");
  EXPECT_EQ(WaitKey(), "x");
  ASSERT_GE(display.presents, 1);
  // Read from the display's copy, not the virtual screen, so this fails if WaitKey returns without
  // presenting. After five letters the cursor is in column 6.
  EXPECT_EQ(display.last.at(3, 1).ch, 's');
  EXPECT_EQ(display.last.cursor_row, 3);
  EXPECT_EQ(display.last.cursor_column, 6);
}

TEST_F(ConsoleTest, PresentSendsTheFrame) {
  BRIGHTBG(1);
  Present();
  EXPECT_EQ(display.presents, 1);
  EXPECT_TRUE(display.last.bright_backgrounds);
}

TEST_F(ConsoleTest, LongWorkShowsItsProgressNowAndThen) {
  // Presenting first notes the time, so the interval is measured from here on the test's own
  // clock.
  Present();
  const int presents = display.presents;
  WriteText("p");
  if (kPresentInterval > std::chrono::milliseconds(0)) {
    EXPECT_EQ(display.presents, presents) << "presented before the interval had passed";
  }
  // Advancing by exactly the interval is enough, since the console compares with "at least".
  clock.Advance(kPresentInterval);
  WriteText("rogress");
  // Drawing again triggers the present; time passing does not do so by itself. The display then
  // has the letter held back earlier as well as the new ones.
  EXPECT_GT(display.presents, presents);
  EXPECT_EQ(display.last.at(1, 1).ch, 'p');
  EXPECT_EQ(display.last.at(1, 8).ch, 's');
}

TEST_F(ConsoleTest, NothingChangedNothingPresented) {
  Present();
  const int presents = display.presents;
  // The interval is well past, so the unchanged screen is the one reason left for not presenting.
  clock.Advance(kPresentInterval * 2);
  EXPECT_EQ(ReadKey(), "");
  EXPECT_EQ(display.presents, presents);
}

// Polling without a keyboard is harmless, whereas waiting could never end and so goes to the fatal
// handler.
TEST_F(ConsoleTest, WithoutAKeyboardReadsFindNothingAndWaitsStop) {
  InstallConsole(nullptr, nullptr, nullptr);
  EXPECT_EQ(ReadKey(), "");
  EXPECT_THROW(WaitKey(), FatalStop);
  WriteText("\a");  // no speaker: the bell is silent, nothing breaks
}

TEST_F(ConsoleTest, ToneGoesToTheSpeaker) {
  Tone(400, 2);
  Tone(1600, 9);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(speaker.tones, (std::vector<ToneCall>{{400, 2}, {1600, 9}}));
}

TEST_F(ConsoleTest, ShowCursorReachesTheFrame) {
  ShowCursor(true);
  EXPECT_TRUE(Screen().cursor_visible);
  ShowCursor(false);
  EXPECT_FALSE(Screen().cursor_visible);
}

// ---- DrawFrame, BRIGHTBG, RestoreScreen -------------------------------------

TEST_F(ConsoleTest, DrawFramePaintsBannerAndWorkArea) {
  DrawFrame();
  EXPECT_EQ(RowText(1), Padded(kProgramBanner));
  EXPECT_EQ(RowText(2), Padded(kPublisherNotice));
  EXPECT_TRUE(RowHasAttr(1, AttributeOf(26, 4)));  // light green on light red
  // The notice is black on light red; the rest of row 2 keeps the clear's
  // light green on light red, the same background.
  const int notice_end = static_cast<int>(kPublisherNotice.size());
  EXPECT_TRUE(RowHasAttr(2, AttributeOf(16, 4), 1, notice_end));
  EXPECT_TRUE(RowHasAttr(2, AttributeOf(26, 4), notice_end + 1, 80));
  for (int row = 3; row <= 25; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(RowText(row), std::string(80, ' '));
    EXPECT_TRUE(RowHasAttr(row, AttributeOf(16, 3)));  // black on light cyan
  }
  EXPECT_EQ(TextAreaTop(), 3);
  EXPECT_EQ(TextAreaBottom(), 25);
  EXPECT_EQ(Attribute(), AttributeOf(16, 3));
  EXPECT_EQ(BorderColour(), 0);
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_TRUE(Screen().bright_backgrounds);
}

TEST_F(ConsoleTest, DrawFrameLeavesRowTwentyFiveAtProgramStart) {
  // At program start the first clears cover rows 1..24 only; the work area
  // clear then covers row 25 too.
  MoveCursor(25, 1);
  WriteText("old");
  // "old" outlives the clears made while the area ends at row 24, so it must be the work area
  // clear that removes it.
  DrawFrame();
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_TRUE(RowHasAttr(25, AttributeOf(16, 3)));
}

// A banner line of 80 characters or more would no longer leave the rest of its row to the clear's
// colour.
TEST_F(ConsoleTest, BannerTextsFitOnTheirRows) {
  EXPECT_LT(kProgramBanner.size(), 80u);
  EXPECT_LT(kPublisherNotice.size(), 80u);
  EXPECT_NE(kProgramBanner.find("1.0"), std::string_view::npos);
}

TEST_F(ConsoleTest, BrightBgFlag) {
  BRIGHTBG(1);
  EXPECT_TRUE(Screen().bright_backgrounds);
  BRIGHTBG(0);
  EXPECT_FALSE(Screen().bright_backgrounds);
  // Nonzero means on, negative values included.
  BRIGHTBG(-5);
  EXPECT_TRUE(Screen().bright_backgrounds);
}

TEST_F(FramedConsoleTest, RestoreScreenLeavesWhiteOnBlackAndBlinking) {
  MoveCursor(10, 10);
  WriteText("gone");
  // Starts from area 3 to 25, so blank banner rows show that the area was widened before the
  // clear.
  RestoreScreen();
  for (int row = 1; row <= 25; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(RowText(row), std::string(80, ' '));
    EXPECT_TRUE(RowHasAttr(row, 0x0F));
  }
  EXPECT_EQ(TextAreaTop(), 1);
  EXPECT_EQ(TextAreaBottom(), 25);
  EXPECT_EQ(CursorRow(), 1);
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_FALSE(Screen().bright_backgrounds);
  EXPECT_EQ(BorderColour(), 0);
}

TEST_F(FramedConsoleTest, DrawFrameAfterRestoreScreenIsTheSameFrame) {
  // Copied by value, because Screen() refers to the frame that the next two calls repaint. The
  // second DrawFrame starts from a different text area and colour than the first, and the cells
  // must still come out equal.
  const platform::Frame first = Screen();
  RestoreScreen();
  DrawFrame();
  EXPECT_EQ(Screen().cells, first.cells);
  EXPECT_TRUE(Screen().bright_backgrounds);
}

}  // namespace
}  // namespace ui
