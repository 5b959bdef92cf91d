// The viewer's pager: a text file shown a screenful at a time in the
// program's 80 x 25 look, moved through with the keys and searched for a
// keyword. This is the whole of the viewer but the terminal: it turns the
// file's bytes into screen rows, a key into a new position, and a position
// into a platform::Frame.
//
// Screen: row 1 is a banner with the file's name, rows 2 to 24 the text,
// row 25 the position ("Line 12-34 of 120  100%"), the keyword and the keys;
// it also takes the search prompt, the help line and short notices. The text
// is shown as it would print: a line ends at LF, a CR right before the LF is
// dropped, a TAB goes to the next multiple of 8 columns, and every other byte
// (control bytes and bytes above 127 included) is drawn as its code page 437
// glyph. A line longer than 80 columns continues on the next screen row.
//
// The file is laid out into rows as far as it is shown: RenderFirstPage paints
// the first screen at once, and the rest is laid out when something needs it
// (LayOutAll, LayOutSome, or any count, move or search). A row's text is made
// when it is painted. Beside the file's bytes the pager keeps 8 bytes for
// every 128 lines and 8 for each occurrence of the keyword; the lines in
// between are measured again from the bytes when a screen or a search needs
// them. So the bytes may be a map of the file that the kernel reads and drops
// as it likes: the pager's own memory stays small whatever the file.
//
// Searching compares letters as the program's searches do (scan::Matcher):
// "a" to "z" match their capitals, every other byte only itself; as in the
// content search, a run of blanks in the keyword matches any run of blanks,
// tabs and line ends, so a phrase wrapped across lines is found. Every
// occurrence of the keyword is highlighted; the one the last search or n / N
// went to stands out from the rest.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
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

// One occurrence of the keyword: it starts in file line `line` (1-based) at
// display column `column` and ends in line `end_line` before display column
// `end_column`, columns counted from 0 before folding; it starts on screen
// row `row` (an index into the folded rows). Most lie in one line
// (end_line == line); a phrase across a line end runs on into the next.
struct Occurrence {
  int line = 0;
  int column = 0;
  int end_column = 0;
  int row = 0;
  int end_line = 0;
  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

class Pager {
 public:
  // Bytes the caller owns (a map of the file) and keeps, unchanged, for as
  // long as the pager lives. At most 4 GiB.
  struct Borrowed {
    std::string_view bytes;
  };

  // `title` is shown on the banner (the file name); `bytes` is the file.
  // A `keyword` that is not empty is looked for at once: the pager opens with
  // the first line that holds it on top, or says on row 25 that the file does
  // not hold it and opens at the first line.
  Pager(std::string title, std::string bytes, std::string_view keyword = {});
  Pager(std::string title, Borrowed bytes, std::string_view keyword = {});
  // The pager points into its own bytes.
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Lines of the file (LF-separated; a last LF ends the last line and starts
  // no new one), and screen rows they take once folded at 80 columns.
  int line_count() const;
  int row_count() const;
  // Lays out the whole file; true once it is.
  void LayOutAll() const;
  bool laid_out() const { return laid_to_ >= bytes_.size(); }
  // Lays out the lines that start within the next `bytes` bytes (at least
  // one line); true once the whole file is. For a caller that hands the
  // bytes laid out back to the kernel as it goes.
  bool LayOutSome(size_t bytes) const;
  // Bytes of the file laid out so far.
  size_t laid_bytes() const { return std::min(laid_to_, bytes_.size()); }
  // Index of the first row on screen, 0 .. MaxTop().
  int top() const { return top_; }
  int MaxTop() const;
  // The 1-based file line shown on the first text row (0 for an empty file).
  int TopLine() const;

  // The keyword in effect, upper-cased ("" for none), its occurrences in
  // file order (each described now, from the bytes), and the index of the
  // one last gone to (-1 for none).
  const std::string& keyword() const { return keyword_; }
  std::vector<Occurrence> occurrences() const;
  int current() const { return current_; }
  // True while row 25 takes a keyword after "/".
  bool prompting() const { return prompting_; }

  // Applies one key in the program's codes (platform/keyboard.h).
  //   Up / k, Down / j           a row back / on
  //   PgUp / b, PgDn / blank     a page back / on
  //   Home / g, End / G          the first / last page
  //   /                          asks for a keyword on row 25: typed bytes,
  //                              BACKSPACE, RETURN to search from the top of
  //                              the screen on (wrapping to the first
  //                              occurrence), ESC (or BACKSPACE on an empty
  //                              prompt) to give up; RETURN on an empty
  //                              prompt goes on to the next occurrence
  //   n, N                       the next / previous occurrence
  //   ?, h                       a help line on row 25 until the next key
  //   ESC, q, Q                  quit
  // Every other key stays and changes nothing. A move that cannot be made
  // (no further occurrence) says so on row 25 until the next key.
  KeyResult HandleKey(const std::string& key);

  // The status text of row 25 without the key hints: "Line 1-23 of 120  19%"
  // (first and last file line on screen, the share of rows seen so far), or
  // "Empty file".
  std::string Position() const;

  // Paints the whole screen into `frame`: bright backgrounds on, cursor
  // hidden except at the end of the search prompt.
  void Render(platform::Frame& frame) const;

  // As Render, laying out no more of the file than the screen shows: row
  // 25 gives the lines on screen ("Line 1-23") until the rest is laid out.
  // For the first frame of a long file.
  void RenderFirstPage(platform::Frame& frame) const;

 private:
  // An article is at most 2 GiB (its LENGTH), so 32 bits hold every place.
  struct Line {
    uint32_t start = 0;     // offset of the line in bytes_
    uint32_t length = 0;    // without the LF and a CR right before it
    int32_t first_row = 0;  // index of its first screen row
    bool tabbed = false;    // holds a TAB: columns are not bytes
  };
  // Where every kLinesPerMark-th line starts: line k * kLinesPerMark (from 0).
  static constexpr size_t kLinesPerMark = 128;
  struct Mark {
    uint32_t start = 0;
    int32_t first_row = 0;
  };
  // The lines of one mark, measured again from the bytes.
  struct Block {
    size_t mark = SIZE_MAX;
    std::vector<Line> lines;
  };
  // Byte range [begin, end) of an occurrence of the keyword.
  struct Found {
    uint32_t begin = 0;
    uint32_t end = 0;
  };
  struct Row {
    std::string text;  // code page 437 bytes, at most 80
    int line;          // 1-based file line this row belongs to
    int column;        // display column of the line its first cell shows
    // The file offset each cell shows, kNoByte past the line's text.
    std::array<uint32_t, platform::kColumns> bytes;
  };
  static constexpr uint32_t kNoByte = UINT32_MAX;

  // The line that starts at `start`, its first row `first_row`; `next` is
  // set to where the line after it starts, `rows` to the rows it takes.
  Line MeasureLine(size_t start, int first_row, size_t* next, int* rows) const;
  // Lays out lines until `rows` rows exist, the layout reaches byte
  // `until`, or the file ends.
  void LayOutRows(int rows, size_t until = SIZE_MAX) const;
  // Line `index` (0-based, laid out already).
  Line LineNumbered(size_t index) const;
  const Block& BlockOf(size_t mark) const;
  // Screen row `index` (laid out already), its text made now.
  Row RowAt(int index) const;
  int RowLine(int index) const;
  // The status text of row 25 before the file is laid out.
  std::string FirstPagePosition() const;
  void Paint(platform::Frame& frame, const std::string& status) const;

  void ScrollTo(int top);
  // Looks for `keyword` and goes to its first occurrence, or says it is not
  // there.
  void OpenAt(std::string_view keyword);
  // Sets the keyword and finds every occurrence of it; current_ becomes -1.
  void SetKeyword(std::string_view keyword);
  // The index of the line that holds byte `at` of the file (laid out
  // already), and the display columns a line takes.
  size_t LineAt(size_t at) const;
  int LineWidth(const Line& line) const;
  // The display column byte `at` of `line` starts at (plus 0) or the one
  // after it (plus 1); a byte past the line's text stands at its end.
  int ColumnOf(const Line& line, size_t at, int plus) const;
  Occurrence Describe(const Found& found) const;
  // The screen row occurrence `index` starts on.
  int RowOfOccurrence(int index) const;
  void GoTo(int occurrence);
  // First occurrence starting on row `row` or later; -1 when none.
  int FirstFrom(int row) const;
  bool OnScreen(int occurrence) const;
  void Search();
  void Next();
  void Previous();
  KeyResult HandlePromptKey(const std::string& key);
  // The highlight over the cell that shows file byte `at`: 0 for none, 1 for
  // an occurrence, 2 for the current one. `from` is the first occurrence
  // that may hold it.
  int HighlightAt(size_t from, uint32_t at) const;
  std::string StatusLine() const;

  std::string title_;
  std::string owned_;  // the bytes, when the pager was given them
  std::string_view bytes_;
  // The layout so far: every line that starts before laid_to_, and the rows
  // they take; the marks of those lines, and the last blocks measured.
  mutable std::vector<Mark> marks_;
  mutable size_t line_total_ = 0;
  mutable size_t laid_to_ = 0;
  mutable int rows_laid_ = 0;
  mutable std::array<Block, 2> blocks_;
  mutable size_t older_block_ = 0;
  int top_ = 0;

  std::string keyword_;
  std::vector<Found> found_;
  int current_ = -1;

  bool prompting_ = false;
  std::string typed_;
  bool help_ = false;
  std::string notice_;
};

}  // namespace viewer
