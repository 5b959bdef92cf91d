// The field editor: the program's only text entry. It edits one short line
// in place, right behind a prompt the caller has written, in the current
// colour, moving the cursor only relatively.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

// Character filters of EditField.
inline constexpr int16_t kDigitsOnly = 0;    // "0" to "9"
inline constexpr int16_t kKeywordText = 1;   // codes 32 to 90, lower case taken as capitals
inline constexpr int16_t kMaskedDigits = 2;  // digits, "/" placed where `mask` has "/"

// Edits a field of `length` cells starting at the cursor. Free cells show
// "_" (in mode 2, a "/" of the mask shows "/"); the field opens with the
// trimmed `initial` text. Characters are typed and erased (BACKSPACE) at the
// end of the text only; a key the mode's filter refuses, or one typed into a
// full field, is ignored. Any mode other than 0, 1 and 2 takes no character.
//
// Returns on RETURN the trimmed text, cut to `length`; on ESC the empty
// string (the typed text stays on screen either way). The rest of the field
// is blanked, the cursor hidden and the line ended. A field that would run
// past column 80 is shortened to end there; a longer initial text is cut.
std::string EditField(std::string_view initial, int16_t length, int16_t mode,
                      std::string_view mask);

}  // namespace ui
