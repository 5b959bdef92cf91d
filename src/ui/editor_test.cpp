/*
 * Runs EditField against scripted keys and checks the returned text, the screen cells, the colours
 * and the cursor. A test places the cursor, queues its keys and only then calls EditField, which
 * keeps waiting for keys until RETURN or ESC ends it, so a script closes with one of them. The
 * live screen shows the state after the call, when unused cells are already blank and the line has
 * ended. What the user saw while typing comes from the frames the keyboard kept at its key waits.
 */
#include "ui/editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "support/screen_text.h"
#include "ui/console.h"

namespace ui {
namespace {

using platform::ExtendedKey;
using testing_support::FramedConsoleTest;
using testing_support::RowHasAttr;
using testing_support::RowText;

// Row 10 leaves room below, so the line end after a field does not scroll the area; the scrolling
// tests choose row 25 themselves.
constexpr int kRow = 10;
constexpr int kColumn = 11;  // cell 1, behind a ten-character prompt

// Field() reads the screen after the call and ShownField() the frame of the last wait.
// Placeholders can only be checked through the latter, because EditField blanks the unused cells
// before it returns.
class EditorTest : public FramedConsoleTest {
 protected:
  // Writes the prompt, leaves the cursor on cell 1 in the field colour.
  void Prompt() {
    SetColour(16, 3);
    MoveCursor(kRow, 1);
    WriteText("Keyword:  ");
    // EditField writes in the current colour, so this has to be set after the prompt; a colour
    // differing from the prompt's lets a test tell the field's cells apart.
    SetColour(15, 1);
  }
  // The field's cells as the screen shows them now.
  std::string Field(int length) { return RowText(kRow).substr(kColumn - 1, length); }
  // The field's cells as the user saw them at the last key wait.
  std::string ShownField(int length) {
    return RowText(keyboard.last_seen(), kRow).substr(kColumn - 1, length);
  }
};

// `field` must be exactly `length` characters, blanks included, since it is compared with a
// substring of that size. It can differ from `result`, which is trimmed: typing " !@z" leaves "
// !@Z  " on screen but returns "!@Z".
struct EditCase {
  const char* name;
  int16_t mode;
  int16_t length;
  std::string initial;
  std::vector<std::string> keys;  // ends with RETURN or ESC
  std::string result;
  std::string field;  // on screen afterwards
};

TEST_F(EditorTest, Table) {
  // H, K and < would each pass the mode 1 filter as single characters, so the row that pushes
  // these keys also shows that extended keys are skipped by their length and not by their letter.
  const std::string up = ExtendedKey('H'), left = ExtendedKey('K'), f2 = ExtendedKey('<');
  const EditCase cases[] = {
      {"empty return", 1, 20, "", {"\r"}, "", std::string(20, ' ')},
      {"lower case taken as capitals", 1, 20, "", {"d", "i", "s", "k", "\r"}, "DISK",
       "DISK" + std::string(16, ' ')},
      {"mode 1 takes blank and slash", 1, 6, "", {"a", " ", "/", "9", "\r"}, "A /9",
       "A /9  "},
      {"mode 1 refuses [ _ { ~ and high bytes", 1, 6, "",
       {"[", "_", "{", "~", "\x80", "\xff", "`", "Z", "\r"}, "Z", "Z     "},
      {"mode 1 takes the whole 32..90 range edges", 1, 6, "", {" ", "!", "@", "z", "\r"},
       "!@Z", " !@Z  "},
      {"mode 0 six digits then ignores the seventh", 0, 6, "",
       {"1", "2", "3", "4", "5", "6", "7", "\r"}, "123456", "123456"},
      {"mode 0 ignores letters", 0, 6, "", {"a", "1", "Q", " ", "2", "\r"}, "12", "12    "},
      {"ignored keys in every mode", 1, 6, "",
       {up, left, f2, "\x01", "\t", "\x1c", "\x1d", "\x07", "\n", "x", "\r"}, "X", "X     "},
      {"unknown mode takes nothing", 7, 6, "ab", {"1", "c", "\b", "\r"}, "a", "a     "},
      {"initial text trimmed", 1, 20, "  ab  ", {"\r"}, "ab", "ab" + std::string(18, ' ')},
      {"initial text extended", 1, 20, "ab", {"C", "\r"}, "abC", "abC" + std::string(17, ' ')},
      {"backspace erases from the end", 1, 6, "", {"a", "b", "c", "\b", "\r"}, "AB",
       "AB    "},
      {"backspace into the initial text", 0, 6, "42", {"\b", "\b", "\b", "7", "\r"}, "7",
       "7     "},
      {"backspace on empty", 1, 6, "", {"\b", "\b", "x", "\r"}, "X", "X     "},
      {"only blanks typed", 1, 20, "", {" ", " ", " ", "\r"}, "", std::string(20, ' ')},
      {"inner blanks kept", 1, 20, "", {" ", "a", " ", " ", "b", " ", "\r"}, "A  B",
       " A  B " + std::string(14, ' ')},
      {"escape returns empty, text stays", 1, 20, "", {"a", "b", "c", "\x1b"}, "",
       "ABC" + std::string(17, ' ')},
      {"escape on an initial text", 1, 20, "old", {"\x1b"}, "", "old" + std::string(17, ' ')},
      {"full field ignores more", 1, 3, "", {"a", "b", "c", "d", "\r"}, "ABC", "ABC"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one row, so the remains of the previous one must go before the next prompt
    // is written.
    ClearTextArea();
    Prompt();
    for (const auto& k : c.keys) keyboard.Push(k);
    EXPECT_EQ(EditField(c.initial, c.length, c.mode, ""), c.result);
    // An empty queue shows that EditField read the script to its last key, and keeps leftovers out
    // of the next case.
    EXPECT_EQ(keyboard.pending(), 0u);
    EXPECT_EQ(Field(c.length), c.field);
    // Holds for the blanked cells too, as EditField overwrites them with spaces in the field
    // colour.
    EXPECT_TRUE(RowHasAttr(kRow, AttributeOf(15, 1), kColumn, kColumn + c.length - 1));
    EXPECT_EQ(Screen().at(kRow, kColumn + c.length).ch, ' ');  // nothing past the field
    EXPECT_FALSE(Screen().cursor_visible);
    EXPECT_EQ(CursorRow(), kRow + 1);
    EXPECT_EQ(CursorColumn(), 1);
  }
}

// Drawing 20 placeholders takes the cursor from column 11 to 31; it must be back on 11 before the
// first key is read.
TEST_F(EditorTest, EmptyFieldShowsPlaceholdersWithTheCursorOnCellOne) {
  Prompt();
  keyboard.Push("\r");
  EditField("", 20, 1, "");
  EXPECT_EQ(ShownField(20), std::string(20, '_'));
  EXPECT_EQ(keyboard.last_seen().cursor_row, kRow);
  EXPECT_EQ(keyboard.last_seen().cursor_column, kColumn);
  EXPECT_TRUE(keyboard.last_seen().cursor_visible);
}

TEST_F(EditorTest, TrimmedInitialTextPutsTheCursorBehindIt) {
  Prompt();
  keyboard.Push("\r");
  EditField("  ab  ", 20, 1, "");
  EXPECT_EQ(ShownField(20), "ab" + std::string(18, '_'));
  EXPECT_EQ(keyboard.last_seen().cursor_column, kColumn + 2);
}

TEST_F(EditorTest, BackspaceShowsThePlaceholderAgain) {
  Prompt();
  keyboard.Push({"a", "b", "\b", "\r"});
  EditField("", 6, 1, "");
  // Last wait (for RETURN): "A" and five placeholders, cursor on cell 2.
  EXPECT_EQ(ShownField(6), "A_____");
  EXPECT_EQ(keyboard.last_seen().cursor_column, kColumn + 1);
}

// Compares two runs cell by cell: the first records the frame without BACKSPACE, the second starts
// from the same setup and sends one before RETURN.
TEST_F(EditorTest, BackspaceOnAnEmptyFieldChangesNothingOnScreen) {
  Prompt();
  keyboard.Push({"\r"});
  EditField("", 6, 0, "");
  const platform::Frame before = keyboard.last_seen();
  SetColour(16, 3);
  ClearTextArea();
  Prompt();
  keyboard.Push({"\b", "\r"});
  EditField("", 6, 0, "");
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      EXPECT_EQ(keyboard.last_seen().at(row, col), before.at(row, col)) << row << "," << col;
    }
  }
  EXPECT_EQ(keyboard.last_seen().cursor_column, before.cursor_column);
}

// Three digits fill columns 11 to 13, so the cursor waits on column 14, one past the last cell.
TEST_F(EditorTest, CursorStandsBehindAFullField) {
  Prompt();
  keyboard.Push({"1", "2", "3", "\r"});
  EditField("", 3, 0, "");
  EXPECT_EQ(keyboard.last_seen().cursor_column, kColumn + 3);
}

// Ending the line on row 25 moves the area up by one: the field goes to row 24, "above" to row 23,
// and the cursor stays on row 25.
TEST_F(EditorTest, FieldOnTheBottomRowScrollsTheAreaAtTheEnd) {
  MoveCursor(24, 1);
  WriteText("above");
  MoveCursor(25, 1);
  WriteText("No: ");
  SetColour(15, 1);
  keyboard.Push({"5", "\r"});
  EXPECT_EQ(EditField("", 6, 0, ""), "5");
  EXPECT_EQ(RowText(24).substr(0, 10), "No: 5     ");
  EXPECT_EQ(RowText(23).substr(0, 5), "above");
  EXPECT_EQ(CursorRow(), 25);
}

// Columns 77 to 80 give exactly four cells. The blank row below shows that neither filling the
// last cell nor erasing and refilling it wrapped.
TEST_F(EditorTest, FieldEndingInColumnEighty) {
  MoveCursor(kRow, 77);
  SetColour(15, 1);
  keyboard.Push({"1", "2", "3", "4", "\b", "9", "\r"});
  EXPECT_EQ(EditField("", 4, 0, ""), "1239");
  EXPECT_EQ(RowText(kRow).substr(76), "1239");
  EXPECT_EQ(RowText(kRow + 1), std::string(80, ' '));
  EXPECT_EQ(CursorRow(), kRow + 1);
}

// Looks at the frame of the last wait because the line end after RETURN scrolls row 25 anyway,
// which would hide a scroll caused by BACKSPACE.
TEST_F(EditorTest, BackspaceOnAFullFieldAtTheEndOfTheBottomRowScrollsNothing) {
  MoveCursor(24, 1);
  WriteText("above");
  MoveCursor(25, 73);
  WriteText("No: ");
  SetColour(15, 1);
  keyboard.Push({"1", "2", "3", "4", "\b", "\r"});
  EXPECT_EQ(EditField("", 4, 0, ""), "123");
  // The wait for RETURN: the erased cell shows "_", the cursor on it, and
  // the area has not moved.
  const platform::Frame& seen = keyboard.last_seen();
  EXPECT_EQ(RowText(seen, 25).substr(72), "No: 123_");
  EXPECT_EQ(RowText(seen, 24).substr(0, 5), "above");
  EXPECT_EQ(seen.cursor_row, 25);
  EXPECT_EQ(seen.cursor_column, 80);
}

// From column 78 the room is 80 - 78 + 1 = 3 cells, so the requested 20 become 3, and "d" and "e"
// meet a full field.
TEST_F(EditorTest, FieldPastColumnEightyIsShortened) {
  MoveCursor(kRow, 78);
  SetColour(15, 1);
  keyboard.Push({"a", "b", "c", "d", "e", "\r"});
  EXPECT_EQ(EditField("", 20, 1, ""), "ABC");
  EXPECT_EQ(RowText(kRow).substr(77), "ABC");
  EXPECT_EQ(RowText(kRow + 1), std::string(80, ' '));
}

// The initial text passes neither the filter nor the change to capitals, hence "abcd" in lower
// case. Reading five cells shows that nothing was written behind the fourth.
TEST_F(EditorTest, InitialTextLongerThanTheFieldIsCut) {
  Prompt();
  keyboard.Push("\r");
  EXPECT_EQ(EditField("abcdefgh", 4, 1, ""), "abcd");
  EXPECT_EQ(Field(5), "abcd ");
}

// ---- Mode 2 ---------------------------------------------------------------

const std::string kMask = "xx/xx/xx";  // "/" in positions 3 and 6

TEST_F(EditorTest, MaskedWorkedExample) {
  // A step pairs a key with the screen before that key acts, so its effect appears in the next
  // step. Typing "3" on cell 3 writes "/3" and moves the cursor to cell 5; erasing the "5" behind
  // the second separator moves it from cell 8 back to cell 6.
  struct Step {
    std::string key;
    std::string shown_before_next_key;
    int cursor_cell;
  };
  Prompt();
  // Each wait shows the state left by the keys before it.
  const std::vector<Step> steps = {
      {"1", "__/__/__", 1},  {"2", "1_/__/__", 2}, {"3", "12/__/__", 3},
      {"4", "12/3_/__", 5},  {"5", "12/34/__", 6}, {"6", "12/34/5_", 8},
      {"\b", "12/34/56", 9}, {"\b", "12/34/5_", 8}, {"\r", "12/34/__", 6},
  };
  for (const Step& s : steps) keyboard.Push(s.key);
  const std::string result = EditField("", 8, 2, kMask);

  // Must be an ASSERT: the loop indexes the frames by step, and a missing one would be read out of
  // range.
  ASSERT_EQ(keyboard.screens_at_wait.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const platform::Frame& seen = keyboard.screens_at_wait[i];
    EXPECT_EQ(RowText(seen, kRow).substr(kColumn - 1, 8), steps[i].shown_before_next_key);
    EXPECT_EQ(seen.cursor_column, kColumn + steps[i].cursor_cell - 1);
  }
  // Erasing the "5" also dropped the separator before it from the text, so the result has no
  // trailing "/", and the one still shown in cell 6 is blanked at the end.
  EXPECT_EQ(result, "12/34");
  EXPECT_EQ(Field(8), "12/34   ");
}

// The separators are inserted cell by cell: "123456" becomes "12/3456" at cell 3 and "12/34/56" at
// cell 6, which just fits the eight cells.
TEST_F(EditorTest, MaskedInitialTextGetsItsSeparators) {
  Prompt();
  keyboard.Push("\r");
  EXPECT_EQ(EditField("123456", 8, 2, kMask), "12/34/56");
  EXPECT_EQ(Field(8), "12/34/56");
}

// Cell 3 already holds "/", so none is inserted, and the typed 7 lands in cell 5.
TEST_F(EditorTest, MaskedInitialTextWithSeparatorsKeepsThem) {
  Prompt();
  keyboard.Push({"7", "\r"});
  EXPECT_EQ(EditField("12/3", 8, 2, kMask), "12/37");
}

TEST_F(EditorTest, MaskedTypingAcrossASeparatorGrowsTheTextByTwo) {
  Prompt();
  keyboard.Push({"1", "2", "3", "\r"});
  EXPECT_EQ(EditField("", 8, 2, kMask), "12/3");
  EXPECT_EQ(Field(8), "12/3    ");
}

// A typed "/" is refused like a letter; separators come from the mask or the initial text.
TEST_F(EditorTest, MaskedFieldTakesDigitsOnly) {
  Prompt();
  keyboard.Push({"/", "a", "1", "\r"});
  EXPECT_EQ(EditField("", 8, 2, kMask), "1");
}

TEST_F(EditorTest, MaskIsIgnoredOutsideModeTwo) {
  Prompt();
  keyboard.Push({"1", "2", "3", "\r"});
  EXPECT_EQ(EditField("", 8, 0, kMask), "123");
  EXPECT_EQ(Field(8), "123     ");
}

// After "12" the next cell is the separator, and "/3" would need 2 + 2 = 4 cells of 3, so the key
// is ignored and the unused "/" is blanked.
TEST_F(EditorTest, MaskWithSeparatorInTheLastCellNeverOverflows) {
  Prompt();
  keyboard.Push({"1", "2", "3", "\r"});
  EXPECT_EQ(EditField("", 3, 2, "xx/"), "12");
  EXPECT_EQ(Field(4), "12  ");
}

}  // namespace
}  // namespace ui
