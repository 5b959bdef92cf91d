#include "platform/colour_map.h"

#include <array>

namespace platform {
namespace {

constexpr std::array<uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr int Red(uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
constexpr int Green(uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
constexpr int Blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

// The colour of xterm palette entry 16..255: a 6x6x6 cube, then 24 greys.
constexpr uint32_t Xterm256Rgb(int index) {
  constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const uint32_t grey = static_cast<uint32_t>(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
  }
  const int i = index - 16;
  return static_cast<uint32_t>(kLevels[i / 36]) << 16 |
         static_cast<uint32_t>(kLevels[(i / 6) % 6]) << 8 | static_cast<uint32_t>(kLevels[i % 6]);
}

constexpr int DistanceSquared(uint32_t a, uint32_t b) {
  const int dr = Red(a) - Red(b), dg = Green(a) - Green(b), db = Blue(a) - Blue(b);
  return dr * dr + dg * dg + db * db;
}

constexpr int NearestXterm256(uint32_t rgb) {
  int best = 16;
  for (int i = 17; i < 256; ++i) {
    if (DistanceSquared(Xterm256Rgb(i), rgb) < DistanceSquared(Xterm256Rgb(best), rgb)) best = i;
  }
  return best;
}

constexpr std::array<int, 16> MakeXtermTable() {
  std::array<int, 16> table{};
  for (int i = 0; i < 16; ++i) table[i] = NearestXterm256(kVga[i]);
  return table;
}

constexpr std::array<int, 16> kXterm = MakeXtermTable();

// PC colours count blue as bit 0 and red as bit 2; ANSI the other way round.
constexpr int AnsiForPc(int pc) { return (pc & 8) | ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2); }

// Perceived brightness, for telling text from background without colours.
constexpr int Luma(uint32_t rgb) { return 299 * Red(rgb) + 587 * Green(rgb) + 114 * Blue(rgb); }
// Backgrounds at least this bright (light cyan, yellow, white) are the
// palest; light red, light green and light grey lie below it.
constexpr int kPaleLuma = 200000;

}  // namespace

uint32_t VgaRgb(int pc_colour) { return kVga[pc_colour & 15]; }

int Xterm256ForPc(int pc_colour) { return kXterm[pc_colour & 15]; }

CellColours DecodeAttribute(uint8_t attribute, bool bright_backgrounds) {
  CellColours c;
  c.foreground = attribute & 0x0F;
  c.background = (attribute >> 4) & 0x07;
  const bool bit7 = (attribute & 0x80) != 0;
  if (bright_backgrounds) {
    if (bit7) c.background += 8;
  } else {
    c.blink = bit7;
  }
  return c;
}

ColourDepth DepthForColours(int colours) {
  // A direct-colour terminal (xterm-direct: 2^24 colours) takes 0xRRGGBB as
  // its colour numbers, so palette numbers would come out as shades of blue.
  if (colours > 256) return ColourDepth::kDirect;
  if (colours >= 256) return ColourDepth::k256;
  if (colours >= 16) return ColourDepth::k16;
  if (colours >= 8) return ColourDepth::k8;
  return ColourDepth::kMonochrome;
}

TerminalColours MapColours(int pc_foreground, int pc_background, ColourDepth depth) {
  pc_foreground &= 15;
  pc_background &= 15;
  TerminalColours t;
  switch (depth) {
    case ColourDepth::kDirect:
      t.foreground = static_cast<int>(VgaRgb(pc_foreground));
      t.background = static_cast<int>(VgaRgb(pc_background));
      break;
    case ColourDepth::k256:
      t.foreground = Xterm256ForPc(pc_foreground);
      t.background = Xterm256ForPc(pc_background);
      break;
    case ColourDepth::k16:
      t.foreground = AnsiForPc(pc_foreground);
      t.background = AnsiForPc(pc_background);
      break;
    case ColourDepth::k8:
      t.foreground = AnsiForPc(pc_foreground & 7);
      t.background = AnsiForPc(pc_background & 7);
      t.bold = pc_foreground >= 8;
      // Dark text on the bright form of its own colour would vanish once the
      // background loses its brightness; bold keeps it apart where it can.
      if (t.foreground == t.background && pc_foreground != pc_background) t.bold = true;
      break;
    case ColourDepth::kMonochrome: {
      const int background = Luma(VgaRgb(pc_background));
      t.reverse = background > Luma(VgaRgb(pc_foreground));
      // Two shades of light background: a bar of light red or light green
      // (the menu's selector, the hint line) stays apart from the light
      // cyan it lies on.
      t.bold = t.reverse ? background < kPaleLuma : pc_foreground >= 8;
      break;
    }
  }
  return t;
}

}  // namespace platform
