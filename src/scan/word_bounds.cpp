#include "scan/word_bounds.h"

#include <array>
#include <limits>

namespace scan {
namespace {

// The bytes whose character is a letter or a decimal digit: ASCII's, and
// from 128 up Ç to Ü (80-9A), ƒ (9F), á to º (A0-A7), the Greek letters of
// E0-EB, φ (ED), ε (EE) and ⁿ (FC). Currency signs, box drawing, ½ and ²
// bound a word.
constexpr std::array<bool, 256> MakeWordBytes() {
  std::array<bool, 256> word{};
  const auto mark = [&word](int from, int to) {
    for (int b = from; b <= to; ++b) word[static_cast<std::size_t>(b)] = true;
  };
  mark('0', '9');
  mark('A', 'Z');
  mark('a', 'z');
  mark(0x80, 0x9A);
  mark(0x9F, 0x9F);
  mark(0xA0, 0xA7);
  mark(0xE0, 0xEB);
  mark(0xED, 0xEE);
  mark(0xFC, 0xFC);
  return word;
}

constexpr std::array<bool, 256> kWordBytes = MakeWordBytes();

}  // namespace

bool IsWordByte(uint8_t byte) { return kWordBytes[byte]; }

bool IsWholeWord(std::string_view text, std::size_t begin, std::size_t end) {
  if (begin > 0 && IsWordByte(static_cast<uint8_t>(text[begin - 1]))) return false;
  return end >= text.size() || !IsWordByte(static_cast<uint8_t>(text[end]));
}

Matcher::Occurrence FindWord(const Matcher& matcher, std::string_view text, bool whole_words,
                             std::size_t from) {
  for (auto o = matcher.FindOccurrence(text, from); o.found();
       o = matcher.FindOccurrence(text, o.begin + 1)) {
    if (!whole_words || IsWholeWord(text, o.begin, o.end)) return o;
  }
  return {};
}

uint32_t CountWords(const Matcher& matcher, std::string_view text, bool whole_words) {
  uint32_t count = 0;
  for (auto o = FindWord(matcher, text, whole_words); o.found();
       o = FindWord(matcher, text, whole_words, o.begin + 1)) {
    if (count < std::numeric_limits<uint32_t>::max()) ++count;
  }
  return count;
}

}  // namespace scan
