// Turns what the terminal library read into the program's key codes: one
// character for an ordinary key, or NUL and the PC scan code for an extended
// key (see keyboard.h). Pure, so the table of keys is tested without a
// terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// One result of the curses wide-character read: a function key (the read
// said KEY_CODE_YES; `code` is a KEY_* constant) or a character (`code` is
// its Unicode code point).
struct RawKey {
  bool function_key = false;
  uint32_t code = 0;
};

// The program's code for `raw`, or nullopt for a key that has none (it is
// dropped and the caller reads again). Enter (KEY_ENTER, LF, CR) gives 13;
// Backspace (KEY_BACKSPACE, 127, 8) gives 8; ESC and other control
// characters (Ctrl+A is 1) give themselves, except NUL; a typed character
// gives its code page 437 byte. F1 gives NUL ";" until `f1_assigned`, then
// the single character 1.
std::optional<std::string> DecodeKey(RawKey raw, bool f1_assigned);

}  // namespace platform
