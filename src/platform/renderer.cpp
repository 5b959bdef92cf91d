#include "platform/renderer.h"

#include <algorithm>
#include <climits>
#include <string>

#include "base/text.h"

// Last: curses defines macros (move, clear, erase, timeout, ...) that would
// clash with names in the headers above.
#include <curses.h>

namespace platform {

std::string SizeNotice(int columns, int rows) {
  return "Pelmora needs a terminal of at least 80 columns by 25 rows; this one is " +
         std::to_string(columns) + "x" + std::to_string(rows) + ". Please enlarge it.";
}

void Renderer::Begin(bool utf8, bool colours) {
  utf8_ = utf8;
  cursor_state_ = -1;
  SetCursorVisible(false);
  depth_ = ColourDepth::kMonochrome;
  if (colours && has_colors() && start_color() == OK) {
    depth_ = DepthForColours(COLORS);
    max_pairs_ = std::min(COLOR_PAIRS, SHRT_MAX + 1);
  }
  pairs_.clear();
  next_pair_ = 1;
  shown_valid_ = false;
  notice_shown_ = false;
}

void Renderer::Present(const Frame& frame, bool draw) {
  last_frame_ = frame;
  have_frame_ = true;
  if (draw) Draw(frame);
}

void Renderer::Repaint() {
  // Makes the next refresh resend the whole screen; rewriting the cells alone would send nothing
  // for those curses believes unchanged.
  clearok(curscr, TRUE);
  shown_valid_ = false;
  notice_shown_ = false;
  if (have_frame_) {
    Draw(last_frame_);
  } else {
    wrefresh(stdscr);
  }
}

void Renderer::Blank() {
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  wrefresh(stdscr);
  shown_valid_ = false;
}

void Renderer::Draw(const Frame& frame) {
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  if (rows < kRows || columns < kColumns) {
    ShowSizeNotice(rows, columns);
    return;
  }
  if (notice_shown_ || !shown_valid_) {
    werase(stdscr);
    notice_shown_ = false;
    shown_valid_ = false;
  }
  // The flag changes how an attribute byte decodes, so even equal cells must be redrawn when it
  // flips.
  const bool all = !shown_valid_ || shown_.bright_backgrounds != frame.bright_backgrounds;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = frame.at(row, column);
      if (all || !(cell == shown_.at(row, column))) {
        DrawCell(row, column, cell, frame.bright_backgrounds);
      }
    }
  }
  // Frame positions count from 1, curses from 0: row 0, column 81 is clamped to 1, 80 and moved to
  // as 0, 79. The move follows the cell loop because writing cells moves the cursor too.
  const int cursor_row = std::clamp(frame.cursor_row, 1, kRows);
  const int cursor_column = std::clamp(frame.cursor_column, 1, kColumns);
  wmove(stdscr, cursor_row - 1, cursor_column - 1);
  SetCursorVisible(frame.cursor_visible);
  wrefresh(stdscr);
  shown_ = frame;
  shown_valid_ = true;
}

void Renderer::DrawCell(int row, int column, const Cell& cell, bool bright_backgrounds) {
  const CellColours colours = DecodeAttribute(cell.attr, bright_backgrounds);
  const TerminalColours mapped = MapColours(colours.foreground, colours.background, depth_);
  attr_t attributes = A_NORMAL;
  if (mapped.bold) attributes |= A_BOLD;
  if (mapped.reverse) attributes |= A_REVERSE;
  if (colours.blink) attributes |= A_BLINK;
  const wchar_t glyph[2] = {utf8_ ? static_cast<wchar_t>(base::Cp437ToUnicode(cell.ch))
                                  : static_cast<wchar_t>(base::Cp437ToAscii(cell.ch)),
                            L'\0'};
  cchar_t shown;
  setcchar(&shown, glyph, attributes, PairFor(mapped), nullptr);
  // The bottom-right cell reports an error (the cursor cannot move past it)
  // after it has been written.
  mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

short Renderer::PairFor(const TerminalColours& colours) {
  if (depth_ == ColourDepth::kMonochrome) return 0;
  const std::pair<int, int> key{colours.foreground, colours.background};
  if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
  short pair = 0;
  if (next_pair_ < max_pairs_ &&
      // The extended form: a direct-colour terminal's numbers do not fit a short.
      init_extended_pair(next_pair_, colours.foreground, colours.background) == OK) {
    pair = static_cast<short>(next_pair_++);
  } else {
    // Out of pairs: borrow one with the same background so areas keep their
    // colour; the terminal's own colours as the last resort. Never redefine a
    // pair in use, which would recolour cells already on the screen.
    for (const auto& [colour_key, existing] : pairs_) {
      if (colour_key.second == colours.background) {
        pair = existing;
        break;
      }
    }
  }
  // Borrowed and fallback pairs are remembered as well, so a failed colour combination is not
  // tried again until Begin.
  pairs_[key] = pair;
  return pair;
}

void Renderer::ShowSizeNotice(int rows, int columns) {
  werase(stdscr);
  wattrset(stdscr, A_NORMAL);
  const std::string notice = SizeNotice(columns, rows);
  // Word-wrapped to the width there is.
  const int width = std::max(columns, 1);
  int row = 0;
  size_t pos = 0;
  while (pos < notice.size() && row < rows) {
    size_t end = std::min(notice.size(), pos + static_cast<size_t>(width));
    if (end < notice.size()) {
      // At width 20 the search from 20 finds the blank at 15, so the next line starts at 16. A
      // word wider than the window is cut.
      const size_t blank = notice.rfind(' ', end);
      if (blank != std::string::npos && blank > pos) end = blank;
    }
    mvwaddnstr(stdscr, row++, 0, notice.c_str() + pos, static_cast<int>(end - pos));
    pos = end;
    while (pos < notice.size() && notice[pos] == ' ') ++pos;
  }
  SetCursorVisible(false);
  wrefresh(stdscr);
  notice_shown_ = true;
  shown_valid_ = false;
}

void Renderer::SetCursorVisible(bool visible) {
  const int state = visible ? 1 : 0;
  if (state == cursor_state_) return;
  curs_set(state);
  // Recorded even if curs_set fails, so a terminal without that ability is not asked repeatedly.
  cursor_state_ = state;
}

}  // namespace platform
