// Code page 437, the character set of the PC text screen: every byte 0..255
// has a glyph (1 is a smiling face, 24 and 25 are up and down arrows, 127 a
// house, 179 a vertical box line). The renderer and the viewer show bytes
// through this table, so no byte ever reaches a terminal as a control code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The Unicode code point of the glyph of `byte`. Byte 0 shows as a blank
// (U+0020) and byte 255 as a no-break space (U+00A0).
char32_t Cp437ToUnicode(uint8_t byte);

// The glyph of `byte` encoded as UTF-8: one to three bytes, never a control
// character.
std::string_view Cp437GlyphUtf8(uint8_t byte);

// Every byte of `bytes` as its glyph, in UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// The byte whose glyph is `code_point`, for a character typed at the
// keyboard: printable ASCII (32..126) maps to itself, the code points of the
// glyphs of 128..255 to their bytes. Anything else, including the glyphs of
// 1..31 and 127 (typing one must not act as a control key), gives nullopt.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

// A printable ASCII stand-in for the glyph of `byte` ('+' for box corners,
// 'e' for an e with an accent, '?' when there is none), for a terminal that
// cannot show UTF-8.
char Cp437ToAscii(uint8_t byte);

}  // namespace platform
