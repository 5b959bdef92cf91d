#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/keyboard.h"

// After the rest: curses defines macros that clash with other headers.
#include <curses.h>

namespace platform {
namespace {

// Takes an int because the KEY_* constants are ints, while RawKey holds the code unsigned.
RawKey Fn(int key) { return RawKey{true, static_cast<uint32_t>(key)}; }
RawKey Ch(uint32_t c) { return RawKey{false, c}; }

struct KeyCase {
  const char* name;
  RawKey raw;
  std::string expected;
};

// Writes each byte as a decimal number and a blank, so NUL followed by "H" becomes "0 72 ". Going
// through unsigned char makes the byte 0x82 print as 130, not as a negative number where char is
// signed.
std::string Show(const std::string& key) {
  std::string out;
  for (unsigned char c : key) out += std::to_string(c) + " ";
  return out;
}

const std::string kNoCode = ExtendedKey(scan::kUnmapped);

TEST(DecodeKey, MapsTerminalKeysToProgramCodes) {
  // Built by count, since a string made from the literal "\0" would stop at the NUL and be empty.
  const std::string nul(1, '\0');
  // Inputs made with Ch are Unicode code points, while the expected strings hold code page 437
  // bytes: 0xE9 goes in and 0x82 comes out. The F-key rows pin both ends of the computed range,
  // from F2 at "<" (60) to F10 at "D" (68), and F11 just past it.
  const KeyCase cases[] = {
      {"Up", Fn(KEY_UP), nul + "H"},
      {"Down", Fn(KEY_DOWN), nul + "P"},
      {"Left", Fn(KEY_LEFT), nul + "K"},
      {"Right", Fn(KEY_RIGHT), nul + "M"},
      {"Home", Fn(KEY_HOME), nul + "G"},
      {"End", Fn(KEY_END), nul + "O"},
      {"PgUp", Fn(KEY_PPAGE), nul + "I"},
      {"PgDn", Fn(KEY_NPAGE), nul + "Q"},
      {"Ins", Fn(KEY_IC), nul + "R"},
      {"Del", Fn(KEY_DC), nul + "S"},
      {"keypad Home", Fn(KEY_A1), nul + "G"},
      {"keypad PgUp", Fn(KEY_A3), nul + "I"},
      {"keypad End", Fn(KEY_C1), nul + "O"},
      {"keypad PgDn", Fn(KEY_C3), nul + "Q"},
      {"Find as Home", Fn(KEY_FIND), nul + "G"},
      {"Select as End", Fn(KEY_SELECT), nul + "O"},
      {"F1 unassigned", Fn(KEY_F(1)), nul + ";"},
      {"F2", Fn(KEY_F(2)), nul + "<"},
      {"F3", Fn(KEY_F(3)), nul + "="},
      {"F9", Fn(KEY_F(9)), nul + "C"},
      {"F10", Fn(KEY_F(10)), nul + "D"},
      {"keypad Enter", Fn(KEY_ENTER), "\r"},
      {"Backspace key", Fn(KEY_BACKSPACE), "\b"},
      {"DEL is Backspace", Ch(127), "\b"},
      {"letter", Ch('a'), "a"},
      {"digit", Ch('7'), "7"},
      {"blank", Ch(' '), " "},
      {"e acute as its code page byte", Ch(0xE9), "\x82"},
      {"u umlaut", Ch(0xFC), "\x81"},
      {"F11 has no code", Fn(KEY_F(11)), kNoCode},
      {"F12 has no code", Fn(KEY_F(12)), kNoCode},
      {"Shift+Tab has no code", Fn(KEY_BTAB), kNoCode},
      {"mouse has no code", Fn(KEY_MOUSE), kNoCode},
      {"a lone NUL has no code", Ch(0), kNoCode},
      {"euro sign is not in the set", Ch(0x20AC), kNoCode},
      {"a C1 control has no code", Ch(0x9B), kNoCode},
      {"a smiling face is not Ctrl+A", Ch(0x263A), kNoCode},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Show(DecodeKey(c.raw, /*f1_assigned=*/false)), Show(c.expected)) << c.name;
  }
}

// The control characters one by one: each is a key of the program (Enter,
// Backspace, ESC, write-out) or reaches the tables as itself, which ignore
// it; none is turned into another key.
TEST(DecodeKey, ControlCharacters) {
  // The rows for 0, 8 and 13 hold the exceptions among the codes below 0x20 in place; 8 and 127
  // must give the same key.
  const KeyCase cases[] = {
      {"Ctrl+@ (NUL) has no code", Ch(0), kNoCode},
      {"Ctrl+A gives 1 (write-out)", Ch(1), "\x01"},
      {"Ctrl+B", Ch(2), "\x02"},
      {"Ctrl+G (BEL)", Ch(7), "\x07"},
      {"Ctrl+H is Backspace", Ch(8), "\b"},
      {"Ctrl+I is Tab", Ch('\t'), "\t"},
      {"Ctrl+J (LF) is itself, not Enter", Ch('\n'), "\n"},
      {"Ctrl+K", Ch(11), "\x0b"},
      {"Ctrl+L", Ch(12), "\x0c"},
      {"Ctrl+M (CR) is Enter", Ch('\r'), "\r"},
      {"Ctrl+Z", Ch(26), "\x1a"},
      {"ESC", Ch(27), "\x1b"},
      {"Ctrl+\\", Ch(28), "\x1c"},
      {"Ctrl+_", Ch(31), "\x1f"},
      {"DEL is Backspace", Ch(127), "\b"},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Show(DecodeKey(c.raw, /*f1_assigned=*/false)), Show(c.expected)) << c.name;
  }
  // Only Ctrl+Z is the suspend key.
  for (uint32_t c = 0; c < 0x20; ++c) EXPECT_EQ(IsSuspendKey(Ch(c)), c == 26) << c;
  // The same number as Ctrl+Z, but flagged as a function key, so the code alone must not decide.
  EXPECT_FALSE(IsSuspendKey(Fn(26)));
}

// ESC alone is ESC; with a key in the same read it is that key with Alt,
// whatever the key.
TEST(ClassifyAfterEscape, AloneAltOrSequence) {
  struct Case {
    const char* name;
    std::optional<RawKey> next;
    AfterEscape expected;
  };
  const Case cases[] = {
      {"nothing after: ESC alone", std::nullopt, AfterEscape::kEscape},
      {"a resize: ESC, the resize put back", Fn(KEY_RESIZE), AfterEscape::kEscape},
      {"a second ESC: Alt and what it begins", Ch(27), AfterEscape::kAltEscape},
      {"a decoded key: Alt+Down", Fn(KEY_DOWN), AfterEscape::kAltKey},
      {"a decoded F10: Alt+F10", Fn(KEY_F(10)), AfterEscape::kAltKey},
      {"a mouse report: Alt and a click", Fn(KEY_MOUSE), AfterEscape::kAltKey},
      {"CSI", Ch('['), AfterEscape::kSequence},
      {"SS3", Ch('O'), AfterEscape::kSequence},
      {"Alt+q", Ch('q'), AfterEscape::kAltKey},
      {"Alt+X", Ch('X'), AfterEscape::kAltKey},
      {"Alt+1", Ch('1'), AfterEscape::kAltKey},
      {"Alt+Enter", Ch('\r'), AfterEscape::kAltKey},
      {"Alt+Backspace", Ch(127), AfterEscape::kAltKey},
      {"Alt+e acute", Ch(0xE9), AfterEscape::kAltKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyAfterEscape(c.next), c.expected) << c.name;
  }
}

// Where each sequence ends, fed one character at a time: what is left of
// the input after it must be typed keys, never its tail.
TEST(SequenceEnd, ReadsKeysAndMouseReportsWhole) {
  struct Case {
    const char* name;
    char introducer;        // or 0: after curses matched `mouse_key`
    const char* mouse_key;  // the terminal type's kmous
    std::string after;      // what follows, the sequence and one more key
    std::size_t length;     // characters the sequence takes
    bool mouse;
  };
  const Case cases[] = {
      {"Ctrl+Up", '[', "", "1;5Ax", 4, false},
      {"Shift+F3", '[', "", "13;2~x", 5, false},
      {"keypad 7", 'O', "", "wx", 1, false},
      {"a final byte at once", '[', "", "Zx", 1, false},
      {"xterm's mouse report", '[', "", "<0;10;5Mx", 8, true},
      {"its release", '[', "", "<0;10;5mx", 8, true},
      {"the first form: M and three", '[', "", "M *%x", 4, true},
      {"the first form's M as a character", '[', "", "MMMMx", 4, true},
      {"urxvt's form", '[', "", "32;10;5Mx", 8, false},
      {"no sequence at all", '[', "", "\x01x", 1, false},
      {"after kmous \\E[<", 0, "\x1b[<", "0;10;5Mx", 7, true},
      {"after kmous \\E[M", 0, "\x1b[M", " *%x", 3, true},
  };
  for (const Case& c : cases) {
    SequenceEnd end =
        c.introducer != 0 ? SequenceEnd(c.introducer) : SequenceEnd::AfterMouseKey(c.mouse_key);
    std::size_t taken = 0;
    while (taken < c.after.size() && !end.Take(static_cast<unsigned char>(c.after[taken]))) {
      ++taken;
    }
    EXPECT_EQ(taken + 1, c.length) << c.name;
    if (c.introducer != 0) {
      EXPECT_EQ(end.mouse_report(), c.mouse) << c.name;
    }
  }
}

TEST(KeypadCharacter, ApplicationModeFinals) {
  // 'w' is the eighth final byte, at index 7, and so picks the character '7'.
  EXPECT_EQ(KeypadCharacter('w'), '7');
  EXPECT_EQ(KeypadCharacter('p'), '0');
  EXPECT_EQ(KeypadCharacter('k'), '+');
  EXPECT_EQ(KeypadCharacter('n'), '.');
  EXPECT_EQ(KeypadCharacter('M'), std::nullopt);  // Enter is a key of its own
  // 0x177 has 'w' as its low byte, so this fails if the value is narrowed before its range is
  // checked.
  EXPECT_EQ(KeypadCharacter(0x100 + 'w'), std::nullopt);
}

// The assigned F1 is one byte with no NUL before it, the same string that Ctrl+A gives.
TEST(DecodeKey, AssignedF1GivesCharacterOne) {
  EXPECT_EQ(DecodeKey(Fn(KEY_F(1)), true), std::string(1, '\x01'));
  // Only F1 changes.
  EXPECT_EQ(DecodeKey(Fn(KEY_F(2)), true), ExtendedKey('<'));
  EXPECT_EQ(DecodeKey(Fn(KEY_UP), true), ExtendedKey(scan::kUp));
}

}  // namespace
}  // namespace platform
