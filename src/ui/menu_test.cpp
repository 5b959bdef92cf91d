/*
 * Runs SelectMenu against a fake keyboard and a framed console, and checks the position it
 * returns, the screen it shows and the colour it leaves. Each test queues its keys first, because
 * SelectMenu keeps reading until RETURN or ESC. What the user sees during the choice is read from
 * the frame the keyboard kept at its last wait; what remains afterwards is read from the console
 * itself.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "support/screen_text.h"
#include "ui/console.h"

namespace ui {
namespace {

using platform::ExtendedKey;
using testing_support::Attr;
using testing_support::FatalStop;
using testing_support::FramedConsoleTest;
using testing_support::RowHasAttr;
using testing_support::RowText;

const std::string kUp = ExtendedKey('H');
const std::string kDown = ExtendedKey('P');

class MenuTest : public FramedConsoleTest {
 protected:
  MenuTest() {
    MenuItems = {"", "Title search", "Content search", "Retrieve by number", "Exit to DOS"};
  }
  // MenuItems is a global, so it is emptied here to keep one test's captions from reaching the
  // next.
  ~MenuTest() override { MenuItems = {}; }

  // Captions all unselected: 17 on 3 from column 25, columns 22..24 blank.
  void ExpectNoMarker() {
    // Screen columns count from 1 but substr counts from 0: offset 21 is column 22 and offset 24
    // is column 25.
    for (int i = 1; i <= 4; ++i) {
      SCOPED_TRACE(i);
      const int row = 8 + i;
      EXPECT_EQ(RowText(row).substr(21, 3), "   ");
      EXPECT_EQ(RowText(row).substr(24, MenuItems[i].size()), MenuItems[i]);
      EXPECT_TRUE(RowHasAttr(row, AttributeOf(17, 3)));
    }
  }
};

// The selector starts on 1, so four Downs pass 2, 3 and 4 and wrap to 1. The plain letters "H" and
// "P" are among the ignored keys because the arrow keys are built from the same letters.
TEST_F(MenuTest, KeysChooseAPosition) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    int16_t result;
  };
  const std::string left = ExtendedKey('K'), right = ExtendedKey('M');
  const std::string home = ExtendedKey('G'), end = ExtendedKey('O');
  const Case cases[] = {
      {"return at once", {"\r"}, 1},
      {"down", {kDown, "\r"}, 2},
      {"up wraps to the last", {kUp, "\r"}, 4},
      {"down wraps to the first", {kDown, kDown, kDown, kDown, "\r"}, 1},
      {"up and down", {kDown, kDown, kUp, "\r"}, 2},
      {"esc", {"\x1b"}, 0},
      {"esc after moving", {kDown, kDown, "\x1b"}, 0},
      {"other keys ignored",
       {"a", "H", "P", "\x01", "\t", left, right, home, end, ExtendedKey('S'), ExtendedKey(';'),
        kDown, "\r"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& k : c.keys) keyboard.Push(k);
    EXPECT_EQ(SelectMenu(4), c.result);
    // The cases share one keyboard; a key left over here would become the first key of the next
    // case.
    EXPECT_EQ(keyboard.pending(), 0u);
    ExpectNoMarker();
    EXPECT_EQ(Attribute(), AttributeOf(17, 3));
  }
}

TEST_F(MenuTest, ScreenWhileWaiting) {
  keyboard.Push({kDown, "\r"});
  MoveCursor(20, 1);
  WriteText("left over");
  SelectMenu(4);
  // The screen at the second wait: caption 2 selected.
  const platform::Frame& shown = keyboard.last_seen();
  auto text = [&](int row, int from, int n) {
    std::string s;
    for (int col = from; col < from + n; ++col) s += static_cast<char>(shown.at(row, col).ch);
    return s;
  };
  // The 17 columns are the 3 of the marker plus the 14 of the caption, and the highlight must
  // cover both.
  EXPECT_EQ(text(10, 22, 17), ">> Content search");
  for (int col = 22; col < 22 + 17; ++col) EXPECT_EQ(shown.at(10, col).attr, AttributeOf(17, 4));
  EXPECT_EQ(text(9, 22, 15), "   Title search");
  EXPECT_EQ(text(20, 1, 9), "         ");  // work area cleared
  const std::string hint =
      std::string("Use \x18 \x19") + " to move selector, RETURN to select, ESC to quit";
  EXPECT_EQ(hint.size(), 55u);
  EXPECT_EQ(text(25, 1, 80), FullWidth(hint));
  for (int col = 1; col <= 80; ++col) EXPECT_EQ(shown.at(25, col).attr, AttributeOf(16, 2));
  EXPECT_EQ(text(1, 1, 7), std::string(kProgramBanner.substr(0, 7)));  // banner untouched
}

TEST_F(MenuTest, CaptionsAreDrawnAtTheirOwnLength) {
  MenuItems[1] = "A";
  keyboard.Push("\r");
  SelectMenu(1);
  EXPECT_EQ(RowText(9).substr(21, 6), "   A  ");
  EXPECT_EQ(Attr(9, 26), AttributeOf(17, 3));
  // MenuItems[2] still holds a caption, so a blank row 10 shows that count, not the array, limits
  // what is drawn.
  EXPECT_EQ(RowText(10), std::string(80, ' '));
}

// 0 and 5 are the nearest values on either side of 1..4. The fatal handler throws here, so the
// return of 0 is not reached.
TEST_F(MenuTest, CountOutsideTheCaptionsIsIllegal) {
  EXPECT_THROW(SelectMenu(0), FatalStop);
  EXPECT_THROW(SelectMenu(5), FatalStop);
}

}  // namespace
}  // namespace ui
