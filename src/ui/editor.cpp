#include "ui/editor.h"

#include <algorithm>

#include "base/text.h"
#include "platform/display.h"
#include "ui/console.h"

namespace ui {
namespace {

constexpr char kReturn = 13;
constexpr char kEscape = 27;
constexpr char kBackspace = 8;
constexpr char kLeft[] = "\x1d";  // control character 29: one column left
constexpr char kSeparator = '/';

// True when the mask makes cell `cell` (1-based) a fixed separator.
bool IsSeparator(std::string_view mask, std::size_t cell) {
  return cell >= 1 && cell <= mask.size() && mask[cell - 1] == kSeparator;
}

bool Takes(int16_t mode, char key) {
  switch (mode) {
    case kDigitsOnly:
    case kMaskedDigits:
      return key >= '0' && key <= '9';
    case kKeywordText:
      return key >= ' ' && key <= 'Z';
    default:
      return false;
  }
}

void MoveLeft(int times) {
  for (int i = 0; i < times; ++i) WriteText(kLeft);
}

}  // namespace

std::string EditField(std::string_view initial, int16_t length, int16_t mode,
                      std::string_view mask) {
  // Keep every cell on the cursor's row: a field cannot wrap.
  const int room = platform::kColumns - std::min(CursorColumn(), platform::kColumns) + 1;
  const std::size_t cells = static_cast<std::size_t>(std::clamp<int>(length, 0, room));
  if (mode != kMaskedDigits) mask = {};

  std::string text = base::Trim(initial);
  for (std::size_t cell = 1; cell <= cells; ++cell) {
    if (IsSeparator(mask, cell)) {
      if (text.size() >= cell && text[cell - 1] != kSeparator) {
        text.insert(cell - 1, 1, kSeparator);
      }
      WriteText("/");
    } else {
      WriteText("_");
    }
  }
  if (text.size() > cells) text.resize(cells);
  MoveLeft(static_cast<int>(cells));
  ShowCursor(true);
  WriteText(text);

  char last = 0;
  while (true) {
    const std::string key = base::UpperCase(WaitKey());
    if (key.size() != 1) continue;  // extended keys are never taken
    last = key[0];
    if (last == kReturn || last == kEscape) break;
    if (last == kBackspace) {
      if (text.empty()) continue;
      text.pop_back();
      if (mode == kMaskedDigits && !text.empty() && text.back() == kSeparator) {
        // The erased digit stood behind a separator: the separator stays on
        // screen and the cursor goes back onto it.
        MoveLeft(2);
        WriteText("/_");
        MoveLeft(2);
        text.pop_back();
      } else {
        // Separate writes: behind a full field that ends in column 80 no
        // cell is left, so "_" in one string with the moves would start a
        // new line first (and scroll the area on its bottom row).
        MoveLeft(1);
        WriteText("_");
        MoveLeft(1);
      }
      continue;
    }
    if (text.size() >= cells || !Takes(mode, last)) continue;
    if (IsSeparator(mask, text.size() + 1)) {
      if (text.size() + 2 > cells) continue;  // no cell left for the digit
      text += kSeparator;
      text += last;
      WriteText(std::string(1, kSeparator) + last);
    } else {
      text += last;
      WriteText(std::string(1, last));
    }
  }

  WriteText(std::string(cells - text.size(), ' '));
  ShowCursor(false);
  // The text never grows past the field, so trimming is all that is left.
  const std::string result = last == kReturn ? base::Trim(text) : std::string();
  WriteLine("");
  return result;
}

}  // namespace ui
