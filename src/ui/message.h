// The message line and the browser's key hints: the two small screen
// routines the other screens share. Both expect the text area to include
// rows 24 and 25 (rows 3 to 25, as DrawFrame leaves it).
#pragma once

#include <string>
#include <string_view>

namespace ui {

inline constexpr std::string_view kMessagePrefix = "Error: ";
inline constexpr std::string_view kPressAnyKey = "(press any key to continue)";

// Tells the user that something went wrong or that nothing was found:
// "Error: " + message on row 24 (at most 73 characters of the message show),
// the press-any-key prompt on row 25, three rising tones, then waits for a
// key and consumes it. Returns with rows 24 and 25 blank light cyan, colour
// 16 on 3 and the cursor past the end of row 25. Bytes of the message show
// as glyphs. Fails only as the key wait does (no keyboard installed).
void ShowMessage(std::string_view message);

// The browser's key-hint line on row 25, exactly 80 characters, black on
// light green; leaves colour 16 on 2.
void ShowBrowserHints();

// The text ShowBrowserHints writes.
std::string BrowserHintText();

}  // namespace ui
