#include "ui/message.h"

#include "ui/console.h"

namespace ui {
namespace {

constexpr int kMessageRow = 24;
constexpr int kPromptRow = 25;
constexpr int kToneTicks = 2;
constexpr int kToneFrequencies[] = {400, 800, 1600};

}  // namespace

void ShowMessage(std::string_view message) {
  MoveCursor(kMessageRow, 1);
  SetColour(26, 4);
  WriteGlyphs(FullWidth(std::string(kMessagePrefix) + std::string(message)));
  MoveCursor(kPromptRow, 1);
  SetColour(16, 4);
  WriteText(FullWidth(kPressAnyKey));
  for (int frequency : kToneFrequencies) Tone(frequency, kToneTicks);
  WaitKey();
  SetColour(16, 3);
  MoveCursor(kMessageRow, 1);
  WriteText(FullWidth(""));
  MoveCursor(kPromptRow, 1);
  WriteText(FullWidth(""));
}

std::string BrowserHintText() {
  return std::string("Use ") + '\x18' + ' ' + '\x19' +
         " to move selector, RETURN to select, F1 to write out to file, ESC to quit";
}

void ShowBrowserHints() {
  MoveCursor(kPromptRow, 1);
  SetColour(16, 2);
  WriteText(FullWidth(BrowserHintText()));
}

}  // namespace ui
