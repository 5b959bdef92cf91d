// From a PC attribute byte to the colours a terminal can show. PC colour
// numbers are not ANSI numbers (PC 1 is blue, ANSI 1 is red). On a
// 256-colour terminal each PC colour becomes the palette entry nearest the
// real VGA colour, picked from the fixed colour cube and grey ramp (16..255),
// so the look does not depend on the terminal's theme; on 16 colours the ANSI
// colours stand in; on 8 a bright foreground is the dark colour in bold and a
// bright background its dark counterpart; without colours (or with
// NO_COLOR), reverse video marks a background lighter than its text, bold
// with it a light background short of the palest (light red on light cyan:
// the selector on the menu), and bold alone a bright text on a dark one.
#pragma once

#include <cstdint>

namespace platform {

// The standard 16-colour text palette as VGA shows it, 0xRRGGBB: 0 black,
// 1 blue 0000AA, 6 brown AA5500, 7 light grey AAAAAA, ..., 15 white.
uint32_t VgaRgb(int pc_colour);

// How a cell's attribute shows. Bits 0..3 are the foreground; bits 4..6 the
// background; bit 7 adds 8 to the background with bright backgrounds on,
// else makes the character blink.
struct CellColours {
  int foreground = 7;  // 0..15
  int background = 0;  // 0..15
  bool blink = false;
  friend bool operator==(const CellColours&, const CellColours&) = default;
};
CellColours DecodeAttribute(uint8_t attribute, bool bright_backgrounds);

// kDirect: colour numbers are 0xRRGGBB values (the terminal has 2^24 colours),
// so each PC colour is its VGA colour exactly.
enum class ColourDepth { kMonochrome, k8, k16, k256, kDirect };

// The depth for a terminal that has `colours` colours (curses' COLORS; 0 or
// less when it has none).
ColourDepth DepthForColours(int colours);

// A pair of terminal colour numbers (curses colour numbers, which are ANSI /
// xterm numbers) and the attributes that go with them. With kMonochrome both
// colours are -1 (the terminal's own).
struct TerminalColours {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool reverse = false;
  friend bool operator==(const TerminalColours&, const TerminalColours&) = default;
};

// The terminal colours for PC foreground and background 0..15 at `depth`.
TerminalColours MapColours(int pc_foreground, int pc_background, ColourDepth depth);

// The xterm-256 palette entry (16..255) nearest to PC colour 0..15.
int Xterm256ForPc(int pc_colour);

}  // namespace platform
