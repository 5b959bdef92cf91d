#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/keyboard.h"

// After the rest: curses defines macros that clash with other headers.
#include <curses.h>

namespace platform {
namespace {

RawKey Fn(int key) { return RawKey{true, static_cast<uint32_t>(key)}; }
RawKey Ch(uint32_t c) { return RawKey{false, c}; }

struct KeyCase {
  const char* name;
  RawKey raw;
  std::optional<std::string> expected;
};

std::string Show(const std::optional<std::string>& key) {
  if (!key) return "(dropped)";
  std::string out;
  for (unsigned char c : *key) out += std::to_string(c) + " ";
  return out;
}

TEST(DecodeKey, MapsTerminalKeysToProgramCodes) {
  const std::string nul(1, '\0');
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
      {"LF is Enter", Ch('\n'), "\r"},
      {"CR is Enter", Ch('\r'), "\r"},
      {"DEL is Backspace", Ch(127), "\b"},
      {"BS is Backspace", Ch(8), "\b"},
      {"ESC", Ch(27), "\x1b"},
      {"Tab", Ch('\t'), "\t"},
      {"Ctrl+A gives 1", Ch(1), "\x01"},
      {"letter", Ch('a'), "a"},
      {"digit", Ch('7'), "7"},
      {"blank", Ch(' '), " "},
      {"e acute as its code page byte", Ch(0xE9), "\x82"},
      {"u umlaut", Ch(0xFC), "\x81"},
      {"F11 has no code", Fn(KEY_F(11)), std::nullopt},
      {"F12 has no code", Fn(KEY_F(12)), std::nullopt},
      {"mouse has no code", Fn(KEY_MOUSE), std::nullopt},
      {"a lone NUL is dropped", Ch(0), std::nullopt},
      {"euro sign is not in the set", Ch(0x20AC), std::nullopt},
      {"a C1 control is dropped", Ch(0x9B), std::nullopt},
      {"a smiling face is not Ctrl+A", Ch(0x263A), std::nullopt},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Show(DecodeKey(c.raw, /*f1_assigned=*/false)), Show(c.expected)) << c.name;
  }
}

TEST(DecodeKey, AssignedF1GivesCharacterOne) {
  EXPECT_EQ(DecodeKey(Fn(KEY_F(1)), true), std::string(1, '\x01'));
  // Only F1 changes.
  EXPECT_EQ(DecodeKey(Fn(KEY_F(2)), true), ExtendedKey('<'));
  EXPECT_EQ(DecodeKey(Fn(KEY_UP), true), ExtendedKey(scan::kUp));
}

}  // namespace
}  // namespace platform
