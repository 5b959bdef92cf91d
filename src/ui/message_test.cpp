/*
 * Checks ShowMessage and ShowBrowserHints on a framed console with a fake keyboard and speaker.
 * ShowMessage blanks its rows before it returns, so its text and colours are checked in the frame
 * the keyboard kept when the key was awaited. The live screen serves for what is left afterwards.
 * A key must be queued before each call to ShowMessage, which waits for one.
 */
#include "ui/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/screen_text.h"
#include "ui/console.h"

namespace ui {
namespace {

using testing_support::FramedConsoleTest;
using testing_support::RowHasAttr;
using testing_support::RowText;
using testing_support::ScreenText;
using testing_support::ToneCall;

using MessageTest = FramedConsoleTest;

std::string Blanks() { return std::string(80, ' '); }

TEST_F(MessageTest, ShowsPrefixedMessageAndPromptWhileWaiting) {
  keyboard.Push("x");
  ShowMessage("Nothing found");
  // What the user saw while the message waited for the key.
  const platform::Frame& shown = keyboard.last_seen();
  // All 80 columns are checked because the padding must carry the colour too, not just the text.
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(shown.at(24, col).attr, AttributeOf(26, 4)) << col;
    EXPECT_EQ(shown.at(25, col).attr, AttributeOf(16, 4)) << col;
  }
  EXPECT_EQ(RowText(shown, 24), FullWidth("Error: Nothing found"));
  EXPECT_EQ(RowText(shown, 25), FullWidth("(press any key to continue)"));
}

// The prefix takes 7 of the 80 columns, which leaves 73 for the message: 200 characters make a row
// of 207, cut to 80.
TEST_F(MessageTest, MessageLengths) {
  struct Case {
    std::string message;
    std::string row24;
  };
  const std::string m73(73, 'm');
  const Case cases[] = {
      {"", "Error: " + std::string(73, ' ')},
      {m73, "Error: " + m73},        // ends exactly in column 80
      {m73 + "Z", "Error: " + m73},  // the 74th character is lost
      {std::string(200, 'q'), "Error: " + std::string(73, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.size());
    keyboard.Push("\r");
    ShowMessage(c.message);
    EXPECT_EQ(RowText(keyboard.last_seen(), 24), c.row24);
  }
}

TEST_F(MessageTest, ThreeRisingTonesBeforeTheWait) {
  // Counts the tones already queued when the wait for the key begins.
  class ToneWatcher : public testing_support::FakeKeyboard {
   public:
    explicit ToneWatcher(const testing_support::FakeSpeaker& s) : speaker_(s) {}
    std::string WaitKey() override {
      // Recorded before the base class hands over the key, so tones played after the wait would
      // not be counted.
      tones_at_wait = speaker_.tones.size();
      return FakeKeyboard::WaitKey();
    }
    std::size_t tones_at_wait = 0;

   private:
    const testing_support::FakeSpeaker& speaker_;
  } watcher(speaker);
  watcher.Push("x");
  InstallConsole(&watcher, &speaker, &display);
  ShowMessage("m");
  // The watcher is local to this test, so the fixture's own keyboard is put back before the
  // watcher is destroyed.
  InstallConsole(&keyboard, &speaker, &display);
  EXPECT_EQ(speaker.tones, (std::vector<ToneCall>{{400, 2}, {800, 2}, {1600, 2}}));
  EXPECT_EQ(watcher.tones_at_wait, 3u);
  // tones_at_wait is overwritten at every wait; a single wait means the 3 belongs to the one that
  // matters.
  EXPECT_EQ(watcher.waits(), 1);
}

TEST_F(MessageTest, BlanksBothRowsAfterTheKeyAndLeavesTheRest) {
  MoveCursor(10, 1);
  WriteText("caller's screen");
  // Row 25 starts with text in another colour, so the checks below show that both are replaced and
  // the old hint line is not restored.
  MoveCursor(25, 1);
  SetColour(16, 2);
  WriteText(FullWidth("hint line"));
  const std::string before = ScreenText(1, 23);
  keyboard.Push(platform::ExtendedKey('S'));  // any key ends the wait, extended too
  // A second key is queued to show that ShowMessage leaves it for its caller.
  keyboard.Push("next");
  ShowMessage("Disk full");
  EXPECT_EQ(ScreenText(1, 23), before);
  for (int row : {24, 25}) {
    EXPECT_EQ(RowText(row), Blanks());
    EXPECT_TRUE(RowHasAttr(row, AttributeOf(16, 3)));
  }
  EXPECT_EQ(Attribute(), AttributeOf(16, 3));
  EXPECT_EQ(CursorRow(), 25);
  // Column 81 means the full row was written without moving on to a new line, which on the bottom
  // row would scroll the text area.
  EXPECT_EQ(CursorColumn(), 81);
  EXPECT_EQ(keyboard.pending(), 1u);  // exactly one key consumed
}

TEST_F(MessageTest, ControlBytesInAMessageShowAsGlyphs) {
  keyboard.Push("x");
  ShowMessage("a\nb\ac");
  // Each control byte takes one cell like any other character, so the text fills 12 columns and
  // blanks the other 68.
  EXPECT_EQ(RowText(keyboard.last_seen(), 24), FullWidth("Error: a\nb\ac"));
  EXPECT_EQ(speaker.tones.size(), 3u);  // no bell
}

TEST_F(MessageTest, BrowserHintsFillRowTwentyFive) {
  ShowBrowserHints();
  const std::string expected =
      std::string("Use \x18 \x19") +
      " to move selector, RETURN to select, F1 to write out to file, ESC to quit";
  // Stops the test if the expected text is not a full row, since the check of the last column
  // below depends on it.
  ASSERT_EQ(expected.size(), 80u);
  EXPECT_EQ(RowText(25), expected);
  // Index 79 is column 80, where the last letter of "quit" must land without being cut off.
  EXPECT_EQ(RowText(25)[79], 't');
  EXPECT_TRUE(RowHasAttr(25, AttributeOf(16, 2)));
  EXPECT_EQ(Attribute(), AttributeOf(16, 2));
  EXPECT_EQ(RowText(24), Blanks());  // nothing scrolled
}

}  // namespace
}  // namespace ui
