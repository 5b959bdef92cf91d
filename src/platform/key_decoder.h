// Turns what the terminal library read into the program's key codes: one
// character for an ordinary key, or NUL and the PC scan code for an extended
// key (see keyboard.h). Pure, so the table of keys is tested without a
// terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One result of the curses wide-character read: a function key (the read
// said KEY_CODE_YES; `code` is a KEY_* constant) or a character (`code` is
// its Unicode code point).
struct RawKey {
  bool function_key = false;
  uint32_t code = 0;
};

// The program's code for `raw`; a key that has none (F11, a character
// outside code page 437, NUL) gives the extended key scan::kUnmapped, which
// the tables ignore and a wait for any key takes. Enter (KEY_ENTER, CR) gives 13;
// Backspace (KEY_BACKSPACE, 127, Ctrl+H) gives 8; ESC and other control
// characters (Ctrl+A is 1, LF is 10: not Enter) give themselves, except
// NUL; a typed character gives its code page 437 byte. F1 gives NUL ";"
// until `f1_assigned`, then the single character 1.
std::string DecodeKey(RawKey raw, bool f1_assigned);

// What an ESC that curses could not match to a key stands for, by what the
// read right after it, without waiting, found (`next`; nullopt: nothing
// had arrived). Only ESC on its own backs out: whatever came with it in the
// same read is that key with Alt, which has no code.
//  - kEscape: the ESC key itself. Nothing followed, or a resize, which the
//    caller puts back.
//  - kSequence: "[" or "O" began a sequence for a key with no code
//    (Ctrl+Up, Shift+F3, ...), a keypad key or a mouse report; the caller
//    reads the rest (SequenceEnd).
//  - kAltEscape: another ESC, which begins Alt's key (Alt+Down from rxvt is
//    ESC ESC [ B): the caller reads what follows it as after this one.
//  - kAltKey: any other character, or a key curses decoded (ESC and then
//    "\x1b[B" read as Down): both arrive as scan::kUnmapped.
enum class AfterEscape { kEscape, kSequence, kAltEscape, kAltKey };
AfterEscape ClassifyAfterEscape(std::optional<RawKey> next);

// Where a sequence that began with ESC and `introducer` ("[": CSI, "O":
// SS3) ends, fed one character at a time:
//  - SS3: after one character;
//  - CSI: at its final character (0x40 to 0x7E) after parameters and
//    intermediates, or at a character that belongs to no sequence;
//  - CSI "M" is a mouse report in the first form terminals send, three
//    characters (button, column, row) after the "M"; CSI "<" a report in
//    the form xterm sends when asked (parameters and a final "M" or "m").
class SequenceEnd {
 public:
  explicit SequenceEnd(char introducer) : introducer_(introducer) {}
  // The rest of a mouse report after curses matched the terminal's mouse
  // sequence (`mouse_key`, its kmous capability: "\x1b[M" or "\x1b[<").
  static SequenceEnd AfterMouseKey(std::string_view mouse_key);
  // Takes the next character; true once the sequence is complete.
  bool Take(uint32_t c);
  // Whether the sequence is a mouse report (CSI "M" or CSI "<"), once its
  // first character after the introducer is in.
  bool mouse_report() const { return mouse_report_; }

 private:
  char introducer_;
  int taken_ = 0;
  int mouse_bytes_left_ = -1;  // counting down a first-form mouse report
  bool mouse_report_ = false;
};

// What the keypad sends in application mode (which curses' keypad mode
// turns on in xterm and its kin): SS3 and one of these final bytes, each
// standing for the character on the key. Enter, SS3 "M", is a key of its
// own.
inline constexpr std::string_view kKeypadFinals = "pqrstuvwxyjklmnoX";
// The character on the keypad key that sends SS3 and `final` in
// application mode ("\x1bOw" is the 7), or nullopt.
std::optional<char> KeypadCharacter(uint32_t final);

// Ctrl+Z, which suspends the program rather than reaching it.
bool IsSuspendKey(RawKey raw);

}  // namespace platform
