// The terminal's renderer (a part of the real terminal, not an interface of
// its own): shows frames through curses, sending only the cells that
// changed, each byte as its code page 437 glyph (through UTF-8 where the
// locale speaks it; never a raw control byte), in the PC colours mapped to
// what the terminal has (colour_map.h). A terminal smaller than 80 x 25
// shows a notice saying so instead, until it is enlarged.
//
// Works on the curses screen the terminal has started; it neither starts
// nor ends curses mode.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/colour_map.h"
#include "platform/display.h"

namespace platform {

// The notice shown on a terminal smaller than the frame.
std::string SizeNotice(int columns, int rows);

class Renderer {
 public:
  // Called once curses has started: takes the colours the terminal has (none
  // unless `colours`: then attributes alone tell the areas apart, as on a
  // terminal without colours) and forgets what was shown before. `utf8`:
  // glyphs go out as UTF-8, else as their nearest ASCII.
  void Begin(bool utf8, bool colours);

  // Remembers `frame` and, when `draw`, shows it.
  void Present(const Frame& frame, bool draw);
  // Paints the last frame whole (after a resize, or when the screen may
  // have been changed under us); with no frame yet, refreshes.
  void Repaint();
  // Blanks the screen in the terminal's normal colours, as a child program
  // or the shell expects to find it.
  void Blank();
  // Curses no longer knows the cursor's state (it was handed over).
  void ForgetCursor() { cursor_state_ = -1; }

  bool notice_shown() const { return notice_shown_; }
  bool has_frame() const { return have_frame_; }

 private:
  void Draw(const Frame& frame);
  void DrawCell(int row, int column, const Cell& cell, bool bright_backgrounds);
  void ShowSizeNotice(int rows, int columns);
  void SetCursorVisible(bool visible);
  short PairFor(const TerminalColours& colours);

  bool utf8_ = true;
  ColourDepth depth_ = ColourDepth::kMonochrome;
  int max_pairs_ = 0;
  int next_pair_ = 1;
  std::map<std::pair<int, int>, short> pairs_;
  int cursor_state_ = -1;  // as curs_set last left it; -1 unknown

  Frame last_frame_;
  bool have_frame_ = false;
  Frame shown_;  // what the terminal holds, when shown_valid_
  bool shown_valid_ = false;
  bool notice_shown_ = false;
};

}  // namespace platform
