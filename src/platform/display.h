// What the console layer hands to whatever shows it: a frame of 25 x 80 cells
// (a code page 437 byte and a PC attribute byte each), the display mode and
// the cursor. The terminal renderer is the real side; tests use a fake.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Frame {
  std::array<Cell, kRows * kColumns> cells{};
  // Bit 7 of an attribute: bright background when true, blinking when false.
  bool bright_backgrounds = false;
  bool cursor_visible = false;
  int cursor_row = 1;     // 1..25
  int cursor_column = 1;  // 1..80

  Cell& at(int row, int column) { return cells[(row - 1) * kColumns + (column - 1)]; }
  const Cell& at(int row, int column) const { return cells[(row - 1) * kColumns + (column - 1)]; }
};

class Display {
 public:
  virtual ~Display() = default;
  // Show `frame` now. Called when the program waits for a key and, during
  // long work, a few dozen times a second at most; must not block on input.
  virtual void Present(const Frame& frame) = 0;
};

}  // namespace platform
