// The menu selector: a vertical list of captions with a highlighted
// selector moved by the arrow keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ui {

// The menu captions, read at positions 1 to count (position 0 is unused).
// The program sets the four captions of the main menu at start-up.
inline std::array<std::string, 5> MenuItems;

// Shows MenuItems[1..count] (caption i on row 8 + i, from column 25) with
// the key-hint line on row 25, and lets the user choose. Returns the chosen
// position (1..count) on RETURN, 0 on ESC; other keys are ignored. Expects
// the text area to be rows 3 to 25; leaves colour 17 on 3 with every caption
// unselected. A count outside 1..4 (MenuItems' size) is an "Illegal function
// call", and then returns 0 should the fatal handler return.
int16_t SelectMenu(int16_t count);

// The text of the menu's key-hint line (55 characters, before the fill).
std::string MenuHintText();

}  // namespace ui
