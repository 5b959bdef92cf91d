// The viewer's pager: a text file shown a screenful at a time in the
// program's 80 x 25 look, moved through with the cursor keys. This is the
// whole of the viewer but the terminal: it turns the file's bytes into screen
// rows, a key into a new position, and a position into a platform::Frame.
//
// Screen: row 1 is a banner with the file's name, rows 2 to 24 the text,
// row 25 the position ("Line 12-34 of 120  100%") and the keys. The text is
// shown as it would print: a line ends at LF, a CR right before the LF is
// dropped, a TAB goes to the next multiple of 8 columns, and every other byte
// (control bytes and bytes above 127 included) is drawn as its code page 437
// glyph. A line longer than 80 columns continues on the next screen row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

namespace viewer {

inline constexpr int kTextTop = 2;    // first screen row of the text
inline constexpr int kTextRows = 23;  // rows 2 to 24
inline constexpr int kStatusRow = 25;

// What a key asks of the viewer.
enum class KeyResult { kStay, kQuit };

class Pager {
 public:
  // `title` is shown on the banner (the file name); `bytes` is the file.
  Pager(std::string title, std::string_view bytes);

  // Lines of the file (LF-separated; a last LF ends the last line and starts
  // no new one), and screen rows they take once folded at 80 columns.
  int line_count() const { return line_count_; }
  int row_count() const { return static_cast<int>(rows_.size()); }
  // Index of the first row on screen, 0 .. MaxTop().
  int top() const { return top_; }
  int MaxTop() const;

  // Applies one key in the program's codes (platform/keyboard.h): Up, Down,
  // PgUp, PgDn, Home, End and blank (a page on) move; ESC, "q" and "Q" quit;
  // every other key stays and changes nothing.
  KeyResult HandleKey(const std::string& key);

  // The status text of row 25 without the key hints: "Line 1-23 of 120  19%"
  // (first and last file line on screen, the share of rows seen so far), or
  // "Empty file".
  std::string Position() const;

  // Paints the whole screen into `frame`: bright backgrounds on, cursor
  // hidden.
  void Render(platform::Frame& frame) const;

 private:
  struct Row {
    std::string text;  // code page 437 bytes, at most 80
    int line;          // 1-based file line this row belongs to
  };
  void ScrollTo(int top);

  std::string title_;
  std::vector<Row> rows_;
  int line_count_ = 0;
  int top_ = 0;
};

}  // namespace viewer
