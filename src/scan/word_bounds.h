// Whole words for `torvdb search --word`: an occurrence counts when the
// bytes on either side of it are no letters or digits, the letters being
// those of code page 437 (a to z, A to Z, the accented and Greek letters
// from 128 up) and the digits 0 to 9. A blank, punctuation, a line end, an
// underscore or the edge of the text bounds a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scan/matcher.h"

namespace scan {

// True for a code page 437 letter or digit.
bool IsWordByte(uint8_t byte);

// True when [begin, end) of `text` has no letter or digit just before or
// just after it (the text's edges bound it).
bool IsWholeWord(std::string_view text, std::size_t begin, std::size_t end);

// The first occurrence of `matcher` in `text` from `from` on that is a
// whole word when `whole_words` (else the first occurrence).
Matcher::Occurrence FindWord(const Matcher& matcher, std::string_view text, bool whole_words,
                             std::size_t from = 0);

// The occurrences FindWord finds in `text`, overlapping ones included.
uint32_t CountWords(const Matcher& matcher, std::string_view text, bool whole_words);

}  // namespace scan
