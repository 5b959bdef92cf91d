/*
 * Writes the two bottom rows of the screen, always a full row at a time, so that new text replaces
 * whatever stood there.
 */
#include "ui/message.h"

#include "ui/console.h"
#include "ui/palette.h"

namespace ui {
namespace {

constexpr int kToneTicks = 2;
constexpr int kToneFrequencies[] = {400, 800, 1600};

}  // namespace

void ShowMessage(std::string_view message) {
  MoveCursor(kMessageRow, 1);
  SetColour(kBanner);
  // Glyph output keeps a newline or bell byte in the message from acting as a control.
  WriteGlyphs(FullWidth(std::string(kMessagePrefix) + std::string(message)));
  MoveCursor(kStatusRow, 1);
  SetColour(kNotice);
  WriteText(FullWidth(kPressAnyKey));
  for (int frequency : kToneFrequencies) Tone(frequency, kToneTicks);
  WaitKey();
  // The colour changes before the blanks are written, since they paint the rows with it.
  SetColour(kWorkArea);
  MoveCursor(kMessageRow, 1);
  WriteText(FullWidth(""));
  MoveCursor(kStatusRow, 1);
  WriteText(FullWidth(""));
}

std::string BrowserHintText() {
  return std::string("Use ") + '\x18' + ' ' + '\x19' +
         " to move selector, RETURN to select, F1 to write out to file, ESC to quit";
}

void ShowBrowserHints() {
  MoveCursor(kStatusRow, 1);
  SetColour(kKeyHints);
  WriteText(FullWidth(BrowserHintText()));
}

}  // namespace ui
