#include "platform/colour_map.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(DecodeAttribute, BitSevenIsBrightBackgroundOrBlink) {
  struct Case {
    uint8_t attr;
    bool bright;
    CellColours expected;
  };
  const Case cases[] = {
      {0x0F, true, {15, 0, false}},  // 15 on 0
      {0xB0, true, {0, 11, false}},  // 16 on 3: black on light cyan
      {0xC1, true, {1, 12, false}},  // 17 on 4: blue on light red
      {0xA0, true, {0, 10, false}},  // 16 on 2: black on light green
      {0x1F, true, {15, 1, false}},  // 15 on 1: white on blue
      {0x1E, true, {14, 1, false}},  // 14 on 1: yellow on blue
      {0xB0, false, {0, 3, true}},   // blinking: bit 7 blinks, background stays dark
      {0x4A, false, {10, 4, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeAttribute(c.attr, c.bright), c.expected) << int{c.attr};
  }
}

// VGA colours: the nearest entries of the fixed part of the xterm palette,
// never 0..15 (whose colours the terminal's theme decides).
TEST(MapColours, On256ColoursPicksEntriesNearTheVgaColours) {
  const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(Xterm256ForPc(pc), expected[pc]) << "PC colour " << pc;
    EXPECT_GE(Xterm256ForPc(pc), 16);
  }
  // Brown is AF5F00 (130), not dark yellow AFAF00 (142).
  EXPECT_EQ(Xterm256ForPc(6), 130);
  const TerminalColours t = MapColours(1, 11, ColourDepth::k256);  // blue on light cyan
  EXPECT_EQ(t, (TerminalColours{19, 87, false, false}));
}

TEST(MapColours, On16ColoursSwapsRedAndBlue) {
  struct Case {
    int pc;
    int ansi;
  };
  // PC 1 blue is ANSI 4; PC 4 red is ANSI 1; brown has only dark yellow.
  const Case cases[] = {{0, 0}, {1, 4},  {2, 2},   {3, 6},   {4, 1},  {5, 5},   {6, 3},   {7, 7},
                        {8, 8}, {9, 12}, {10, 10}, {11, 14}, {12, 9}, {13, 13}, {14, 11}, {15, 15}};
  for (const Case& c : cases) {
    EXPECT_EQ(MapColours(c.pc, 0, ColourDepth::k16).foreground, c.ansi) << c.pc;
    EXPECT_EQ(MapColours(7, c.pc, ColourDepth::k16).background, c.ansi) << c.pc;
    EXPECT_FALSE(MapColours(c.pc, c.pc, ColourDepth::k16).bold);
  }
}

TEST(MapColours, On8ColoursBrightTextIsBoldAndBrightBackgroundsDarken) {
  // 15 on 1: white on blue -> grey in bold on blue.
  EXPECT_EQ(MapColours(15, 1, ColourDepth::k8), (TerminalColours{7, 4, true, false}));
  // 16 on 3: black on light cyan -> black on cyan.
  EXPECT_EQ(MapColours(0, 11, ColourDepth::k8), (TerminalColours{0, 6, false, false}));
  // 17 on 4: blue on light red -> blue on red.
  EXPECT_EQ(MapColours(1, 12, ColourDepth::k8), (TerminalColours{4, 1, false, false}));
  // 14 on 1: yellow on blue -> brown (dark yellow) in bold.
  EXPECT_EQ(MapColours(14, 1, ColourDepth::k8), (TerminalColours{3, 4, true, false}));
  // Red on light red would vanish; bold keeps it apart.
  EXPECT_TRUE(MapColours(4, 12, ColourDepth::k8).bold);
  for (int f = 0; f < 16; ++f) {
    for (int b = 0; b < 16; ++b) {
      const TerminalColours t = MapColours(f, b, ColourDepth::k8);
      EXPECT_LT(t.foreground, 8);
      EXPECT_LT(t.background, 8);
    }
  }
}

TEST(MapColours, WithoutColoursReverseMarksLightBackgrounds) {
  EXPECT_EQ(MapColours(15, 0, ColourDepth::kMonochrome), (TerminalColours{-1, -1, true, false}));
  EXPECT_EQ(MapColours(7, 0, ColourDepth::kMonochrome), (TerminalColours{-1, -1, false, false}));
  EXPECT_TRUE(MapColours(0, 11, ColourDepth::kMonochrome).reverse);   // black on light cyan
  EXPECT_FALSE(MapColours(15, 1, ColourDepth::kMonochrome).reverse);  // white on blue
  // The menu's selector (blue on light red) apart from the captions (blue on
  // light cyan); a field (white on blue) apart from both.
  EXPECT_EQ(MapColours(1, 12, ColourDepth::kMonochrome), (TerminalColours{-1, -1, true, true}));
  EXPECT_EQ(MapColours(1, 11, ColourDepth::kMonochrome), (TerminalColours{-1, -1, false, true}));
  EXPECT_EQ(MapColours(15, 1, ColourDepth::kMonochrome), (TerminalColours{-1, -1, true, false}));
}

TEST(DepthForColours, ByCount) {
  EXPECT_EQ(DepthForColours(0), ColourDepth::kMonochrome);
  EXPECT_EQ(DepthForColours(-1), ColourDepth::kMonochrome);
  EXPECT_EQ(DepthForColours(8), ColourDepth::k8);
  EXPECT_EQ(DepthForColours(16), ColourDepth::k16);
  EXPECT_EQ(DepthForColours(88), ColourDepth::k16);
  EXPECT_EQ(DepthForColours(256), ColourDepth::k256);
  EXPECT_EQ(DepthForColours(1 << 24), ColourDepth::kDirect);
}

TEST(MapColours, DirectColourIsTheVgaColourItself) {
  EXPECT_EQ(MapColours(1, 6, ColourDepth::kDirect),
            (TerminalColours{0x0000AA, 0xAA5500, false, false}));
  EXPECT_EQ(MapColours(15, 0, ColourDepth::kDirect),
            (TerminalColours{0xFFFFFF, 0x000000, false, false}));
}

}  // namespace
}  // namespace platform
