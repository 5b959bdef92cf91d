#include "base/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace base {
namespace {

TEST(Cp437, GlyphsOfTheLowCodesAndTheHouse) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x08, U'\u25D8'},
      {0x0A, U'\u25D9'}, {0x0D, U'\u266A'}, {0x10, U'\u25BA'}, {0x18, U'\u2191'}, {0x19, U'\u2193'},
      {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0x1E, U'\u25B2'}, {0x1F, U'\u25BC'}, {0x20, U' '},
      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0xB3, U'\u2502'},
      {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE3, U'\u03C0'},
      {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.glyph) << "byte " << int{c.byte};
  }
}

// No byte may reach the terminal as a control code: no C0, DEL or C1 code
// point, and UTF-8 that decodes back to the glyph.
TEST(Cp437, EveryByteIsAPrintableGlyphInValidUtf8) {
  for (int b = 0; b < 256; ++b) {
    const char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_GE(glyph, U' ') << b;
    EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << b;

    const std::string_view utf8 = Cp437GlyphUtf8(static_cast<uint8_t>(b));
    char32_t decoded = 0;
    ASSERT_EQ(DecodeUtf8(utf8, decoded), utf8.size()) << b;
    EXPECT_EQ(decoded, glyph) << b;
  }
}

// The upper half is the well-known one; the C library's converter knows it
// too, so the two must agree byte for byte.
TEST(Cp437, UpperHalfAgreesWithTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter installed";
  for (int b = 0x80; b < 0x100; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* in_ptr = in;
    char* out_ptr = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1)) << b;
    EXPECT_EQ(Cp437GlyphUtf8(static_cast<uint8_t>(b)), std::string(out, out_ptr)) << b;
  }
  iconv_close(cd);
}

TEST(Cp437, StringConversion) {
  constexpr char kWithNul[] = "\x18 up, \x19 down\x00!";
  EXPECT_EQ(Cp437ToUtf8(std::string_view(kWithNul, sizeof kWithNul - 1)),
            "\u2191 up, \u2193 down !");
  EXPECT_EQ(Cp437ToUtf8("caf\x82 \xDA\xC4\xBF"), "caf\u00E9 \u250C\u2500\u2510");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

TEST(Cp437, TypedCharactersMapBackToTheirBytes) {
  for (int b = 0x80; b < 0x100; ++b) {
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  }
  EXPECT_EQ(UnicodeToCp437(U'a'), 'a');
  EXPECT_EQ(UnicodeToCp437(U' '), ' ');
  // Typing a smiling face must not act as Ctrl+A, nor a house as DEL.
  EXPECT_EQ(UnicodeToCp437(U'\u263A'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\u2302'), std::nullopt);
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), std::nullopt);  // euro sign: not in the set
  EXPECT_EQ(UnicodeToCp437(0x85), std::nullopt);       // a C1 control
}

TEST(Cp437, AsciiStandInsArePrintable) {
  for (int b = 0; b < 256; ++b) {
    const char c = Cp437ToAscii(static_cast<uint8_t>(b));
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << b;
  }
  EXPECT_EQ(Cp437ToAscii(0x18), '^');
  EXPECT_EQ(Cp437ToAscii(0x19), 'v');
  EXPECT_EQ(Cp437ToAscii(0x82), 'e');
  EXPECT_EQ(Cp437ToAscii(0xB3), '|');
  EXPECT_EQ(Cp437ToAscii(0xC4), '-');
  EXPECT_EQ(Cp437ToAscii(0xCD), '-');
  EXPECT_EQ(Cp437ToAscii(0xCE), '+');
  EXPECT_EQ(Cp437ToAscii(0xDA), '+');
  EXPECT_EQ(Cp437ToAscii(0xDB), '#');
  EXPECT_EQ(Cp437ToAscii('Q'), 'Q');
}

// In a text the layout controls stay what they are and every other byte is
// its glyph, in both directions.
TEST(Cp437, TextKeepsItsControlsAndShowsEveryOtherByteAsItsGlyph) {
  const struct {
    uint8_t byte;
    char32_t code_point;
  } kCases[] = {
      {0x00, 0x00}, {0x01, 0x263A}, {0x06, 0x2660}, {0x07, 0x07},   {0x08, 0x25D8}, {0x09, '\t'},
      {0x0A, '\n'}, {0x0D, '\r'},   {0x0E, 0x266B}, {0x14, 0x00B6}, {0x15, 0x00A7}, {0x1B, 0x2190},
      {0x1C, 0x1C}, {0x1F, 0x1F},   {0x7F, 0x2302}, {'A', 'A'},     {0x82, 0x00E9}, {0xFF, 0x00A0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Cp437TextToUnicode(c.byte), c.code_point) << int{c.byte};
    EXPECT_EQ(Cp437TextUtf8(c.byte), EncodeUtf8(c.code_point)) << int{c.byte};
  }
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(UnicodeToCp437Text(Cp437TextToUnicode(byte)), byte) << b;
    EXPECT_EQ(IsCp437Control(byte), Cp437TextToUnicode(byte) < 0x20) << b;
  }
  EXPECT_EQ(UnicodeToCp437Text(0x14), 0x14);  // a raw control keeps its byte
  EXPECT_EQ(UnicodeToCp437Text(0x7F), 0x7F);
  EXPECT_EQ(UnicodeToCp437Text(0x20AC), std::nullopt);  // euro sign
  EXPECT_EQ(UnicodeToCp437Text(0x0416), std::nullopt);  // Cyrillic Zhe
  EXPECT_EQ(UnicodeToCp437Text(0x1F600), std::nullopt);
  EXPECT_EQ(UnicodeToCp437Text(0x85), std::nullopt);  // a C1 control
  // The edge of the table: the last glyph (a beamed note) and the code
  // points just past it. A read one past the table's end shows only under
  // the sanitizers (the fuzz run replays fuzz/corpus/source/table-edge.txt).
  EXPECT_EQ(UnicodeToCp437Text(0x266B), 0x0E);
  for (char32_t past : {0x266Fu, 0x2670u, 0x2671u})
    EXPECT_EQ(UnicodeToCp437Text(past), std::nullopt);
}

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  const struct {
    std::string bytes;
    std::size_t length;  // 0: no character starts here
    char32_t code_point;
  } kCases[] = {
      {"A", 1, 'A'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x80\x93", 3, 0x2013},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // a stray continuation
      {"\xC0\xAF", 0, 0},          // overlong "/"
      {"\xE0\x80\xAF", 0, 0},      // overlong again
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
      {"\xE2\x80", 0, 0},          // cut short
      {"\xC3"
       "A",
       0, 0},  // no continuation
      {"", 0, 0},
  };
  for (const auto& c : kCases) {
    char32_t code_point = 0;
    EXPECT_EQ(DecodeUtf8(c.bytes, code_point), c.length) << c.bytes;
    EXPECT_EQ(code_point, c.code_point) << c.bytes;
    EXPECT_EQ(IsValidUtf8(c.bytes), c.length == c.bytes.size()) << c.bytes;
  }
  for (const char32_t c : {U'A', U'\u00e9', U'\u2013', U'\U0001F600', U'\U0010FFFF'}) {
    const std::string utf8 = EncodeUtf8(c);
    char32_t back = 0;
    EXPECT_EQ(DecodeUtf8(utf8, back), utf8.size());
    EXPECT_EQ(back, c);
  }
}

TEST(HexEscape, TwoLowerCaseDigits) {
  std::string out;
  for (const unsigned char byte : {0x00, 0x1B, 0x9B, 0xFF}) AppendHexEscape(out, byte);
  EXPECT_EQ(out, "\\x00\\x1b\\x9b\\xff");
}

TEST(Text, TrimAndUpperCaseTouchOnlyTheirBytes) {
  EXPECT_EQ(Trim("  a\tb  "), "a\tb");
  EXPECT_EQ(Trim("\ta "), "\ta");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(UpperCase("abz{\x82"), "ABZ{\x82");
}

}  // namespace
}  // namespace base
