/*
 * Lets the user pick one of a column of captions by moving a marker, and returns its position from
 * 1, or 0 on ESC. The captions and the hint row are painted once; after that only the selected
 * caption is redrawn, marked before each key wait and plain after it.
 */
#include "ui/menu.h"

#include "platform/keyboard.h"
#include "ui/console.h"
#include "ui/palette.h"

namespace ui {
namespace {

constexpr int kFirstRow = 8;  // caption i stands on row 8 + i
constexpr int kMarkerColumn = 22;
constexpr int kCaptionColumn = 25;

void DrawCaption(int position, bool selected) {
  MoveCursor(kFirstRow + position, kMarkerColumn);
  if (selected) {
    SetColour(kSelectedCaption);
    WriteText(">> ");
  } else {
    SetColour(kEmphasis);
    WriteText("   ");
  }
  WriteText(MenuItems[position]);
}

}  // namespace

std::string MenuHintText() {
  return std::string("Use ") + '\x18' + ' ' + '\x19' +
         " to move selector, RETURN to select, ESC to quit";
}

// `selected` stays within 1 to `count` by wrapping: with three captions, down from 3 gives 4 and
// becomes 1, up from 1 gives 0 and becomes 3.
int16_t SelectMenu(int16_t count) {
  // Captions live in a fixed array; a count past it is a programming error.
  if (count < 1 || count >= static_cast<int16_t>(MenuItems.size())) {
    IllegalFunctionCall();
    return 0;
  }
  SetColour(kEmphasis);
  ClearTextArea();
  for (int i = 1; i <= count; ++i) {
    MoveCursor(kFirstRow + i, kCaptionColumn);
    WriteText(MenuItems[i]);
  }
  MoveCursor(kStatusRow, 1);
  SetColour(kKeyHints);
  WriteText(FullWidth(MenuHintText()));

  int16_t selected = 1;
  while (true) {
    DrawCaption(selected, true);
    std::string key = WaitKey();
    DrawCaption(selected, false);
    if (key.size() == 2) {
      key = key.substr(1);
      if (key[0] == platform::scan::kUp) --selected;
      if (key[0] == platform::scan::kDown) ++selected;
      if (selected == 0) selected = count;
      if (selected > count) selected = 1;
    }
    if (key == "\r") return selected;
    if (key == "\x1b") return 0;
  }
}

}  // namespace ui
