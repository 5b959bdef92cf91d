// Text as every module sees it: the blank and letter rules of the shared
// helpers, UTF-8, code page 437 (the character set of the screen and of the
// collection) and the "\xNN" form of a byte that must not be sent as it is.
//
// Code page 437 is read two ways. On the screen every byte 0..255 is a glyph
// (1 a smiling face, 24 and 25 arrows, 127 a house, 179 a box line): the
// renderer and the viewer draw cells through that table, so no byte ever
// reaches a terminal as a control code. In the collection's text the bytes
// that lay out a text stay control characters (NUL, bell, tab, the line
// ends, the separators 28..31), and every other byte is its glyph; that is
// how a body converts to and from UTF-8, so a stored 0x14 is a "¶".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `s` without leading and trailing blanks. Only code 32 counts as a blank;
// tabs and other bytes stay.
std::string Trim(std::string_view s);

// `s` with the bytes "a" to "z" turned into "A" to "Z"; every other byte,
// including those above 127, unchanged.
std::string UpperCase(std::string_view s);

inline char UpperCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Appends the UTF-8 bytes of the code point `c` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t c);

// The UTF-8 bytes of the code point `c` (at most U+10FFFF).
std::string EncodeUtf8(char32_t c);

// The length (1 to 4) of the well-formed UTF-8 sequence at the start of
// `bytes`, its code point in `code_point`; 0 when none starts there (a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF,
// a sequence cut short), `code_point` then untouched.
std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point);

// True when `bytes` is well-formed UTF-8 throughout. ASCII is UTF-8.
bool IsValidUtf8(std::string_view bytes);

// How many of the first bytes of `bytes` are ASCII.
std::size_t AsciiPrefix(std::string_view bytes);

// True for a character that draws as nothing yet changes what a reader
// sees or copies: the format characters (a soft hyphen, zero widths, the
// word joiner U+2060, direction marks, embeddings and isolates, a
// byte-order mark, the tags) and the line and paragraph separators.
bool IsInvisibleFormat(char32_t code_point);

// Appends `byte` as "\x" and two lower-case hex digits ("\x1b").
void AppendHexEscape(std::string& out, unsigned char byte);

// The screen's glyph of `byte`: a printable code point for every byte.
// Byte 0 shows as a blank (U+0020) and byte 255 as a no-break space (U+00A0).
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

// True for the bytes a text keeps as control characters: 0, 7, 9 to 13 and
// 28 to 31. Every other byte of a text is a glyph.
bool IsCp437Control(uint8_t byte);

// `byte` of a text as a code point: the control character of the same value
// where IsCp437Control, else its glyph (0x14 is U+00B6, 0x7F U+2302).
char32_t Cp437TextToUnicode(uint8_t byte);

// Cp437TextToUnicode of `byte` encoded as UTF-8.
std::string_view Cp437TextUtf8(uint8_t byte);

// The byte of a text that stands for `code_point`, the inverse of
// Cp437TextToUnicode: controls and ASCII map to themselves, the glyphs of
// the other bytes to those bytes; nullopt for a character code page 437 has
// no form for. U+0001 to U+001F other than the text's controls also map to
// their own bytes, as they always have.
std::optional<uint8_t> UnicodeToCp437Text(char32_t code_point);

}  // namespace base
