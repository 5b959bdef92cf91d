// The text helpers every module shares.
#pragma once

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

// The UTF-8 bytes of the code point `c` (at most U+10FFFF).
std::string EncodeUtf8(char32_t c);

}  // namespace base
