#include "base/text.h"

#include <array>
#include <cstring>

namespace base {
namespace {

// Indexed by byte, eight to a row; the row's comment is its first byte in hex, so the fifth entry
// of row 10 is byte 0x14, U+00B6. Bytes 0 and 0x20 both hold U+0020, so this list alone has no
// unique inverse.
constexpr std::array<char32_t, 256> kGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// This set shapes kTextUtf8, kInverse and IsCp437Control together, so a change here moves both
// directions of the text conversion at once.
constexpr bool IsControl(int byte) {
  return byte == 0 || byte == 7 || (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31);
}

constexpr char32_t TextCodePoint(int byte) {
  return IsControl(byte) ? static_cast<char32_t>(byte) : kGlyphs[byte];
}

// A code point's UTF-8 bytes held in place (every code point of the tables
// lies below U+10000).
struct Utf8Bytes {
  std::array<char, 3> bytes{};
  uint8_t length = 0;
  constexpr std::string_view view() const { return {bytes.data(), length}; }
};

// Correct only below U+10000, since three bytes carry 16 bits. U+00E9 becomes C3 A9 and U+2502
// becomes E2 94 82.
constexpr Utf8Bytes Encode(char32_t c) {
  Utf8Bytes g;
  if (c < 0x80) {
    g.bytes[0] = static_cast<char>(c);
    g.length = 1;
  } else if (c < 0x800) {
    g.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    g.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 2;
  } else {
    g.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    g.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    g.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    g.length = 3;
  }
  return g;
}

template <char32_t (*CodePoint)(int)>
constexpr std::array<Utf8Bytes, 256> MakeUtf8Table() {
  std::array<Utf8Bytes, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = Encode(CodePoint(i));
  return table;
}

constexpr char32_t GlyphCodePoint(int byte) { return kGlyphs[byte]; }

constexpr std::array<Utf8Bytes, 256> kGlyphUtf8 = MakeUtf8Table<GlyphCodePoint>();
constexpr std::array<Utf8Bytes, 256> kTextUtf8 = MakeUtf8Table<TextCodePoint>();

// The text's byte for each code point below kInverseSize, -1 where there is
// none: one load per character when a whole text converts.
constexpr char32_t kInverseSize = 0x2670;  // past the last glyph, U+266B

// The entries are int16_t because they must hold -1 besides 0..255.
constexpr std::array<int16_t, kInverseSize> MakeInverse() {
  std::array<int16_t, kInverseSize> inverse{};
  for (auto& entry : inverse) entry = -1;
  // Values below 0x20 first map to themselves. The next loop rewrites only the layout controls
  // among them, with the same numbers, so U+0014 and U+00B6 both end up as byte 0x14.
  for (int b = 0; b < 0x20; ++b) inverse[b] = static_cast<int16_t>(b);
  // A glyph at or past kInverseSize would index outside the array, which stops the build because
  // kInverse is a constant expression.
  for (int b = 0; b < 256; ++b) inverse[TextCodePoint(b)] = static_cast<int16_t>(b);
  // DEL in a source is stored as the byte it was, as before its glyph was
  // a character of the text.
  inverse[0x7F] = 0x7F;
  return inverse;
}

constexpr std::array<int16_t, kInverseSize> kInverse = MakeInverse();

// ASCII stand-ins for 128..255; '?' where none reads well.
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--22!<>"   // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++-++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsmtFTOd8fen"   // E0
    "=+><()/=o.. n2# ";  // F0

// ... and for 0..31, where the glyphs are symbols and arrows.
constexpr std::string_view kAsciiLow =
    " OOvvcso#o#mf!!*"   // 00
    "><|!PS_|^v><L-^v";  // 10

}  // namespace

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // Some non-blank exists by now, so this search cannot fail. For "  a b " first is 2 and last is
  // 4, giving three characters.
  const auto last = s.find_last_not_of(' ');
  return std::string(s.substr(first, last - first + 1));
}

std::string UpperCase(std::string_view s) {
  std::string out(s);
  // The char argument selects the inline single-byte overload, so this is not recursion.
  for (char& c : out) c = UpperCase(c);
  return out;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x10000) {
    // The view points into a temporary that lives until the end of this statement, long enough for
    // the append.
    out += Encode(c).view();
    return;
  }
  // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
  out += static_cast<char>(0xF0 | (c >> 18));
  out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

std::string EncodeUtf8(char32_t c) {
  std::string out;
  AppendUtf8(out, c);
  return out;
}

std::size_t DecodeUtf8(std::string_view bytes, char32_t& code_point) {
  if (bytes.empty()) return 0;
  // Plain char may be signed, and a negative value would fail the range tests on the lead byte.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the failure
  // branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // Must precede the loop, which reads up to bytes[length - 1] without a check of its own.
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 80 93 goes from 2 to 0x80 to 0x2013.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches the remaining overlong forms: E0 80 AF yields 0x2F, below 0x800. Lead F4
  // can still pass U+10FFFF, and lead ED can yield surrogates.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

std::size_t AsciiPrefix(std::string_view bytes) {
  // Eight bytes at a time: most of any text is ASCII.
  std::size_t pos = 0;
  for (; pos + 8 <= bytes.size(); pos += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + pos, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    pos += AsciiPrefix(bytes.substr(pos));
    if (pos >= bytes.size()) break;
    char32_t code_point = 0;
    const std::size_t length = DecodeUtf8(bytes.substr(pos), code_point);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

bool IsInvisibleFormat(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

void AppendHexEscape(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

char32_t Cp437ToUnicode(uint8_t byte) { return kGlyphs[byte]; }

std::string_view Cp437GlyphUtf8(uint8_t byte) { return kGlyphUtf8[byte].view(); }

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // A lower bound, as every byte yields at least one; glyphs outside ASCII take two or three.
  out.reserve(bytes.size());
  for (char c : bytes) out += Cp437GlyphUtf8(static_cast<uint8_t>(c));
  return out;
}

std::optional<uint8_t> UnicodeToCp437(char32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7E) return static_cast<uint8_t>(code_point);
  // A scan of the upper half only. kInverse would not do here, because it also accepts raw
  // controls and the glyphs of low bytes.
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (kGlyphs[b] == code_point) return static_cast<uint8_t>(b);
  }
  return std::nullopt;
}

char Cp437ToAscii(uint8_t byte) {
  if (byte < 0x20) return kAsciiLow[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x7F) return '^';
  // The table starts at byte 0x80, so 0x82 reads index 2, 'e'.
  return kAsciiHigh[byte - 0x80];
}

bool IsCp437Control(uint8_t byte) { return IsControl(byte); }

char32_t Cp437TextToUnicode(uint8_t byte) { return TextCodePoint(byte); }

std::string_view Cp437TextUtf8(uint8_t byte) { return kTextUtf8[byte].view(); }

std::optional<uint8_t> UnicodeToCp437Text(char32_t code_point) {
  // The size test comes first because it guards the index. U+1F600 stops there, while U+20AC lies
  // inside the table and finds -1.
  if (code_point >= kInverseSize || kInverse[code_point] < 0) return std::nullopt;
  return static_cast<uint8_t>(kInverse[code_point]);
}

}  // namespace base
