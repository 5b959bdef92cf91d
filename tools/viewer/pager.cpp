#include "pager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/text.h"
#include "platform/keyboard.h"
#include "scan/matcher.h"
#include "ui/console.h"
#include "ui/palette.h"

namespace viewer {
namespace {

using platform::kColumns;

// The program's colour pairs: its banner, its work area and its key-hint
// line; occurrences of the keyword black on yellow, the one gone to white on
// light red (the searches' status line).
constexpr uint8_t kBannerAttr = ui::AttributeOf(ui::kBanner);
constexpr uint8_t kTextAttr = ui::AttributeOf(ui::kWorkArea);
constexpr uint8_t kStatusAttr = ui::AttributeOf(ui::kKeyHints);
constexpr uint8_t kFoundAttr = ui::AttributeOf(16, 6);  // black on yellow
constexpr uint8_t kCurrentAttr = ui::AttributeOf(ui::kStatusLine);

constexpr int kTabWidth = 8;

// The help line of "?" and "h"; "\x18\x19" are the up and down arrows of
// code page 437.
constexpr std::string_view kHelpLine =
    " j k \x18\x19 line  Space b page  g G top/end  / find  n N next/back  q quit";
// The key hints at the right of the position.
constexpr std::string_view kHints = "/ find  ? help  q quit ";

// `status` with the key hints at the right of row 25, where they fit.
std::string WithHints(std::string status) {
  if (status.size() + kHints.size() < static_cast<size_t>(kColumns)) {
    status.append(static_cast<size_t>(kColumns) - status.size() - kHints.size(), ' ');
    status += kHints;
  }
  return status;
}

void WriteRow(platform::Frame& frame, int row, std::string_view text, uint8_t attr) {
  for (int column = 1; column <= kColumns; ++column) {
    const size_t i = static_cast<size_t>(column - 1);
    frame.at(row, column) = {i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '}, attr};
  }
}

// The display column each byte of `line` starts at, and one more entry for
// the column after the last byte: a TAB reaches the next multiple of 8.
std::vector<int> DisplayColumns(std::string_view line) {
  std::vector<int> columns;
  columns.reserve(line.size() + 1);
  int column = 0;
  for (char c : line) {
    columns.push_back(column);
    column += c == '\t' ? kTabWidth - column % kTabWidth : 1;
  }
  columns.push_back(column);
  return columns;
}

std::string Quoted(std::string_view keyword) { return "\"" + std::string(keyword) + "\""; }

// The display width of `line`: its bytes, each TAB reaching the next
// multiple of 8.
size_t DisplayWidth(std::string_view line) {
  size_t width = 0;
  for (char c : line) width += c == '\t' ? kTabWidth - width % kTabWidth : 1;
  return width;
}

// Cells [column, column + 80) of `line` as shown: TABs expanded to blanks.
// Since 80 is a multiple of the tab width, display column c always lands on
// row c / 80 of its line, cell c % 80.
std::string ShownCells(std::string_view line, bool tabbed, size_t column) {
  if (!tabbed) return std::string(line.substr(std::min(column, line.size()), kColumns));
  std::string shown;
  size_t at = 0;
  for (char c : line) {
    if (at >= column + kColumns) break;
    const size_t cells = c == '\t' ? kTabWidth - at % kTabWidth : 1;
    for (size_t i = 0; i < cells; ++i, ++at) {
      if (at >= column && at < column + kColumns) shown += c == '\t' ? ' ' : c;
    }
  }
  return shown;
}

}  // namespace

Pager::Pager(std::string title, std::string bytes, std::string_view keyword)
    : title_(std::move(title)), bytes_(std::move(bytes)) {
  if (!keyword.empty()) {
    SetKeyword(keyword);
    if (occurrences_.empty()) {
      notice_ = Quoted(keyword_) + " is not in this file";
    } else {
      GoTo(0);
    }
  }
}

// Every LF ends a line; bytes after the last LF make one more. A line is
// found with memchr and measured only when it holds a TAB, so laying out is
// one quick pass that makes no strings.
void Pager::LayOutRows(int rows) const {
  const char* data = bytes_.data();
  const size_t size = bytes_.size();
  while (laid_to_ < size && rows_laid_ < rows) {
    const size_t start = laid_to_;
    const void* lf = std::memchr(data + start, '\n', size - start);
    const size_t end =
        lf == nullptr ? size : static_cast<size_t>(static_cast<const char*>(lf) - data);
    size_t length = end - start;
    if (lf != nullptr && length > 0 && data[end - 1] == '\r') --length;
    const std::string_view text(data + start, length);
    const bool tabbed = text.find('\t') != std::string_view::npos;
    const size_t width = tabbed ? DisplayWidth(text) : length;
    lines_.push_back(
        {static_cast<uint32_t>(start), static_cast<uint32_t>(length), rows_laid_, tabbed});
    // An empty line takes a row of its own; a line of exactly 80 columns
    // adds no empty row.
    rows_laid_ += width == 0 ? 1 : static_cast<int>((width + kColumns - 1) / kColumns);
    laid_to_ = end + 1;
  }
}

void Pager::LayOutAll() const { LayOutRows(std::numeric_limits<int>::max()); }

int Pager::line_count() const {
  LayOutAll();
  return static_cast<int>(lines_.size());
}

int Pager::row_count() const {
  LayOutAll();
  return rows_laid_;
}

// The line whose rows hold row `index`: the last that starts at or before it.
int Pager::RowLine(int index) const {
  const auto after =
      std::upper_bound(lines_.begin(), lines_.end(), index,
                       [](int row, const Line& line) { return row < line.first_row; });
  return static_cast<int>(after - lines_.begin());
}

Pager::Row Pager::RowAt(int index) const {
  const int line = RowLine(index);
  const Line& laid = lines_[static_cast<size_t>(line - 1)];
  const int column = (index - laid.first_row) * kColumns;
  const std::string_view text = std::string_view(bytes_).substr(laid.start, laid.length);
  return {ShownCells(text, laid.tabbed, static_cast<size_t>(column)), line, column};
}

int Pager::MaxTop() const { return std::max(0, row_count() - kTextRows); }

int Pager::TopLine() const {
  LayOutRows(top_ + 1);
  return rows_laid_ == 0 ? 0 : RowLine(top_);
}

void Pager::ScrollTo(int top) { top_ = std::clamp(top, 0, MaxTop()); }

void Pager::SetKeyword(std::string_view keyword) {
  keyword_ = base::UpperCase(keyword);
  occurrences_.clear();
  current_ = -1;
  LayOutAll();
  const search::Matcher matcher(keyword_, search::Blanks::kAnyRun);
  const std::string_view bytes(bytes_);
  // The display columns of line `index`'s bytes; a byte past its text (its
  // LF, or the CR before it) stands at the line's end.
  const auto column_of = [&](size_t index, size_t at, size_t plus) {
    const Line& line = lines_[index];
    const std::vector<int> columns = DisplayColumns(bytes.substr(line.start, line.length));
    const size_t i = at - line.start;
    return i < line.length ? columns[i + plus] : columns[line.length];
  };
  for (auto o = matcher.FindOccurrence(bytes); o.found();
       o = matcher.FindOccurrence(bytes, o.begin + 1)) {
    const size_t first = LineAt(o.begin);
    const size_t last = LineAt(o.end - 1);
    const int column = column_of(first, o.begin, 0);
    // Up to the column after the last byte: all the columns a TAB takes.
    const int end_column = column_of(last, o.end - 1, 1);
    occurrences_.push_back({static_cast<int>(first) + 1, column, end_column,
                            lines_[first].first_row + column / kColumns,
                            static_cast<int>(last) + 1});
  }
}

int Pager::LineWidth(const Line& line) const {
  const std::string_view text = std::string_view(bytes_).substr(line.start, line.length);
  return static_cast<int>(line.tabbed ? DisplayWidth(text) : text.size());
}

size_t Pager::LineAt(size_t at) const {
  const auto it =
      std::upper_bound(lines_.begin(), lines_.end(), at,
                       [](size_t offset, const Line& line) { return offset < line.start; });
  return static_cast<size_t>(it - lines_.begin()) - 1;
}

void Pager::GoTo(int occurrence) {
  current_ = occurrence;
  ScrollTo(occurrences_[static_cast<size_t>(occurrence)].row);
}

int Pager::FirstFrom(int row) const {
  const auto it = std::find_if(occurrences_.begin(), occurrences_.end(),
                               [row](const Occurrence& o) { return o.row >= row; });
  return it == occurrences_.end() ? -1 : static_cast<int>(it - occurrences_.begin());
}

bool Pager::OnScreen(int occurrence) const {
  if (occurrence < 0) return false;
  const int row = occurrences_[static_cast<size_t>(occurrence)].row;
  return row >= top_ && row < top_ + kTextRows;
}

void Pager::Search() {
  SetKeyword(typed_);
  if (occurrences_.empty()) {
    notice_ = Quoted(keyword_) + " is not in this file";
    return;
  }
  const int first = FirstFrom(top_);
  if (first >= 0) {
    GoTo(first);
  } else {
    GoTo(0);
    notice_ = Quoted(keyword_) + " found again from the top";
  }
}

// n and N step from the current occurrence while it is on screen; after the
// reader has scrolled it away they start from what the screen shows.
void Pager::Next() {
  if (keyword_.empty()) {
    notice_ = "No keyword yet: / asks for one";
    return;
  }
  const int next = OnScreen(current_) ? current_ + 1 : FirstFrom(top_);
  if (next < 0 || next >= static_cast<int>(occurrences_.size())) {
    notice_ = "No further " + Quoted(keyword_) + " below";
    return;
  }
  GoTo(next);
}

void Pager::Previous() {
  if (keyword_.empty()) {
    notice_ = "No keyword yet: / asks for one";
    return;
  }
  const int first_on_screen = FirstFrom(top_);
  const int previous = OnScreen(current_)     ? current_ - 1
                       : first_on_screen >= 0 ? first_on_screen - 1
                                              : static_cast<int>(occurrences_.size()) - 1;
  if (previous < 0) {
    notice_ = "No further " + Quoted(keyword_) + " above";
    return;
  }
  GoTo(previous);
}

KeyResult Pager::HandlePromptKey(const std::string& key) {
  if (key == "\x1b" || (key == "\b" && typed_.empty())) {
    prompting_ = false;
  } else if (key == "\b") {
    typed_.pop_back();
  } else if (key == "\r") {
    prompting_ = false;
    if (typed_.empty()) {
      Next();
    } else {
      Search();
    }
  } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= ' ' &&
             typed_.size() < search::Matcher::kMaxKeyword) {
    typed_ += key;
  }
  return KeyResult::kStay;
}

KeyResult Pager::HandleKey(const std::string& key) {
  if (prompting_) return HandlePromptKey(key);
  help_ = false;
  notice_.clear();
  if (key == "\x1b" || key == "q" || key == "Q") return KeyResult::kQuit;
  if (key.size() == 1) {
    switch (key[0]) {
      case ' ':
        ScrollTo(top_ + kTextRows);
        break;
      case 'b':
        ScrollTo(top_ - kTextRows);
        break;
      case 'j':
        ScrollTo(top_ + 1);
        break;
      case 'k':
        ScrollTo(top_ - 1);
        break;
      case 'g':
        ScrollTo(0);
        break;
      case 'G':
        ScrollTo(MaxTop());
        break;
      case 'n':
        Next();
        break;
      case 'N':
        Previous();
        break;
      case '/':
        prompting_ = true;
        typed_.clear();
        break;
      case '?':
      case 'h':
        help_ = true;
        break;
      default:
        break;
    }
    return KeyResult::kStay;
  }
  if (key.size() != 2 || key[0] != '\0') return KeyResult::kStay;
  switch (key[1]) {
    case platform::scan::kUp:
      ScrollTo(top_ - 1);
      break;
    case platform::scan::kDown:
      ScrollTo(top_ + 1);
      break;
    case platform::scan::kPgUp:
      ScrollTo(top_ - kTextRows);
      break;
    case platform::scan::kPgDn:
      ScrollTo(top_ + kTextRows);
      break;
    case platform::scan::kHome:
      ScrollTo(0);
      break;
    case platform::scan::kEnd:
      ScrollTo(MaxTop());
      break;
    default:
      break;
  }
  return KeyResult::kStay;
}

std::string Pager::Position() const {
  if (row_count() == 0) return "Empty file";
  const int last_row = std::min(row_count(), top_ + kTextRows) - 1;
  const int percent = (last_row + 1) * 100 / row_count();
  return "Line " + std::to_string(TopLine()) + "-" + std::to_string(RowLine(last_row)) + " of " +
         std::to_string(line_count()) + "  " + std::to_string(percent) + "%";
}

std::string Pager::FirstPagePosition() const {
  LayOutRows(top_ + kTextRows);
  if (rows_laid_ == 0) return "Empty file";
  const int last_row = std::min(rows_laid_, top_ + kTextRows) - 1;
  return "Line " + std::to_string(TopLine()) + "-" + std::to_string(RowLine(last_row));
}

std::string Pager::StatusLine() const {
  if (prompting_) return "/" + typed_;
  if (help_) return std::string(kHelpLine);
  if (!notice_.empty()) return " " + notice_;
  std::string status = " " + Position();
  if (!keyword_.empty()) {
    status += "  " + Quoted(keyword_) + " ";
    status += current_ >= 0
                  ? std::to_string(current_ + 1) + " of " + std::to_string(occurrences_.size())
                  : std::to_string(occurrences_.size()) + " found";
  }
  return WithHints(std::move(status));
}

int Pager::HighlightAt(int row, int column) const {
  const int line = RowLine(row);
  const Line& laid = lines_[static_cast<size_t>(line - 1)];
  const int at = (row - laid.first_row) * kColumns + column;
  // Occurrences are in file order, and so are the lines they end in: the
  // first that ends in this line or later, then on while they start in it
  // or before.
  auto it = std::lower_bound(occurrences_.begin(), occurrences_.end(), line,
                             [](const Occurrence& o, int wanted) { return o.end_line < wanted; });
  int highlight = 0;
  for (; it != occurrences_.end() && it->line <= line; ++it) {
    const bool after_start = line > it->line || at >= it->column;
    // On the lines before its last, up to the end of the line's text.
    const bool before_end = line < it->end_line ? at < LineWidth(laid) : at < it->end_column;
    if (!after_start || !before_end) continue;
    if (it - occurrences_.begin() == current_) return 2;
    highlight = 1;
  }
  return highlight;
}

void Pager::Render(platform::Frame& frame) const { Paint(frame, StatusLine()); }

void Pager::RenderFirstPage(platform::Frame& frame) const {
  if (laid_out()) return Render(frame);
  Paint(frame, WithHints(" " + FirstPagePosition()));
}

void Pager::Paint(platform::Frame& frame, const std::string& status) const {
  frame.bright_backgrounds = true;
  frame.cursor_visible = false;
  frame.cursor_row = 1;
  frame.cursor_column = 1;
  WriteRow(frame, 1, " " + title_, kBannerAttr);
  LayOutRows(top_ + kTextRows);
  for (int i = 0; i < kTextRows; ++i) {
    const int index = top_ + i;
    const bool has_row = index < rows_laid_;
    WriteRow(frame, kTextTop + i, has_row ? RowAt(index).text : std::string(), kTextAttr);
    if (!has_row || occurrences_.empty()) continue;
    for (int column = 0; column < kColumns; ++column) {
      if (const int highlight = HighlightAt(index, column); highlight != 0) {
        frame.at(kTextTop + i, column + 1).attr = highlight == 2 ? kCurrentAttr : kFoundAttr;
      }
    }
  }
  WriteRow(frame, kStatusRow, status, kStatusAttr);
  if (prompting_) {
    frame.cursor_visible = true;
    frame.cursor_row = kStatusRow;
    frame.cursor_column = std::min(kColumns, static_cast<int>(status.size()) + 1);
  }
}

}  // namespace viewer
