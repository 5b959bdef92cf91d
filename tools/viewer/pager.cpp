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

std::string Quoted(std::string_view keyword) { return "\"" + std::string(keyword) + "\""; }

// The display width of `line`: its bytes, each TAB reaching the next
// multiple of 8.
size_t DisplayWidth(std::string_view line) {
  size_t width = 0;
  for (char c : line) width += c == '\t' ? kTabWidth - width % kTabWidth : 1;
  return width;
}

// Cells [column, column + 80) of `line` as shown: TABs expanded to blanks;
// `offsets` gets the offset in `line` of the byte each cell shows, kNoByte for
// none. Since 80 is a multiple of the tab width, display column c always
// lands on row c / 80 of its line, cell c % 80.
std::string ShownCells(std::string_view line, bool tabbed, size_t column,
                       std::array<uint32_t, kColumns>& offsets, uint32_t no_byte) {
  offsets.fill(no_byte);
  if (!tabbed) {
    const std::string shown(line.substr(std::min(column, line.size()), kColumns));
    for (size_t i = 0; i < shown.size(); ++i) offsets[i] = static_cast<uint32_t>(column + i);
    return shown;
  }
  std::string shown;
  size_t at = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (at >= column + kColumns) break;
    const char c = line[i];
    const size_t cells = c == '\t' ? kTabWidth - at % kTabWidth : 1;
    for (size_t k = 0; k < cells; ++k, ++at) {
      if (at >= column && at < column + kColumns) {
        offsets[shown.size()] = static_cast<uint32_t>(i);
        shown += c == '\t' ? ' ' : c;
      }
    }
  }
  return shown;
}

}  // namespace

Pager::Pager(std::string title, std::string bytes, std::string_view keyword)
    : title_(std::move(title)), owned_(std::move(bytes)), bytes_(owned_) {
  if (!keyword.empty()) OpenAt(keyword);
}

Pager::Pager(std::string title, Borrowed bytes, std::string_view keyword)
    : title_(std::move(title)), bytes_(bytes.bytes) {
  if (!keyword.empty()) OpenAt(keyword);
}

void Pager::OpenAt(std::string_view keyword) {
  SetKeyword(keyword);
  if (found_.empty()) {
    notice_ = Quoted(keyword_) + " is not in this file";
  } else {
    GoTo(0);
  }
}

// Every LF ends a line; bytes after the last LF make one more. A line is
// found with memchr and measured only when it holds a TAB, so measuring is
// quick and makes no strings.
Pager::Line Pager::MeasureLine(size_t start, int first_row, size_t* next, int* rows) const {
  const char* data = bytes_.data();
  const size_t size = bytes_.size();
  const void* lf = std::memchr(data + start, '\n', size - start);
  const size_t end =
      lf == nullptr ? size : static_cast<size_t>(static_cast<const char*>(lf) - data);
  size_t length = end - start;
  if (lf != nullptr && length > 0 && data[end - 1] == '\r') --length;
  const std::string_view text(data + start, length);
  const bool tabbed = std::memchr(text.data(), '\t', text.size()) != nullptr;
  const size_t width = tabbed ? DisplayWidth(text) : length;
  // An empty line takes a row of its own; a line of exactly 80 columns adds
  // no empty row.
  *rows = width == 0 ? 1 : static_cast<int>((width + kColumns - 1) / kColumns);
  *next = end + 1;
  return {static_cast<uint32_t>(start), static_cast<uint32_t>(length), first_row, tabbed};
}

void Pager::LayOutRows(int rows, size_t until) const {
  while (laid_to_ < bytes_.size() && rows_laid_ < rows && laid_to_ < until) {
    if (line_total_ % kLinesPerMark == 0) {
      marks_.push_back({static_cast<uint32_t>(laid_to_), rows_laid_});
    }
    int taken = 0;
    MeasureLine(laid_to_, rows_laid_, &laid_to_, &taken);
    rows_laid_ += taken;
    ++line_total_;
  }
}

void Pager::LayOutAll() const { LayOutRows(std::numeric_limits<int>::max()); }

bool Pager::LayOutSome(size_t bytes) const {
  LayOutRows(std::numeric_limits<int>::max(), laid_to_ + std::max<size_t>(bytes, 1));
  return laid_out();
}

const Pager::Block& Pager::BlockOf(size_t mark) const {
  const size_t count = std::min(kLinesPerMark, line_total_ - mark * kLinesPerMark);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    // A block measured while the layout stopped inside it is measured again.
    if (blocks_[i].mark == mark && blocks_[i].lines.size() == count) {
      older_block_ = 1 - i;
      return blocks_[i];
    }
  }
  Block& block = blocks_[older_block_];
  older_block_ = 1 - older_block_;
  block.mark = mark;
  block.lines.clear();
  size_t at = marks_[mark].start;
  int row = marks_[mark].first_row;
  for (size_t i = 0; i < count; ++i) {
    int taken = 0;
    block.lines.push_back(MeasureLine(at, row, &at, &taken));
    row += taken;
  }
  return block;
}

Pager::Line Pager::LineNumbered(size_t index) const {
  return BlockOf(index / kLinesPerMark).lines[index % kLinesPerMark];
}

int Pager::line_count() const {
  LayOutAll();
  return static_cast<int>(line_total_);
}

int Pager::row_count() const {
  LayOutAll();
  return rows_laid_;
}

// The line whose rows hold row `index`: the last that starts at or before it.
int Pager::RowLine(int index) const {
  const auto mark = std::upper_bound(marks_.begin(), marks_.end(), index,
                                     [](int row, const Mark& m) { return row < m.first_row; });
  const size_t m = static_cast<size_t>(mark - marks_.begin()) - 1;
  const std::vector<Line>& lines = BlockOf(m).lines;
  const auto after =
      std::upper_bound(lines.begin(), lines.end(), index,
                       [](int row, const Line& line) { return row < line.first_row; });
  return static_cast<int>(m * kLinesPerMark + static_cast<size_t>(after - lines.begin()));
}

Pager::Row Pager::RowAt(int index) const {
  const int line = RowLine(index);
  const Line laid = LineNumbered(static_cast<size_t>(line - 1));
  const int column = (index - laid.first_row) * kColumns;
  const std::string_view text = bytes_.substr(laid.start, laid.length);
  Row row{{}, line, column, {}};
  row.text = ShownCells(text, laid.tabbed, static_cast<size_t>(column), row.bytes, kNoByte);
  for (uint32_t& at : row.bytes) {
    if (at != kNoByte) at += laid.start;
  }
  return row;
}

int Pager::MaxTop() const { return std::max(0, row_count() - kTextRows); }

int Pager::TopLine() const {
  LayOutRows(top_ + 1);
  return rows_laid_ == 0 ? 0 : RowLine(top_);
}

void Pager::ScrollTo(int top) { top_ = std::clamp(top, 0, MaxTop()); }

void Pager::SetKeyword(std::string_view keyword) {
  keyword_ = base::UpperCase(keyword);
  found_.clear();
  current_ = -1;
  LayOutAll();
  const scan::Matcher matcher(keyword_, scan::Blanks::kAnyRun);
  for (auto o = matcher.FindOccurrence(bytes_); o.found();
       o = matcher.FindOccurrence(bytes_, o.begin + 1)) {
    found_.push_back({static_cast<uint32_t>(o.begin), static_cast<uint32_t>(o.end)});
  }
}

int Pager::LineWidth(const Line& line) const {
  const std::string_view text = bytes_.substr(line.start, line.length);
  return static_cast<int>(line.tabbed ? DisplayWidth(text) : text.size());
}

int Pager::ColumnOf(const Line& line, size_t at, int plus) const {
  const size_t i = at - line.start;
  if (i >= line.length) return LineWidth(line);
  const size_t bytes = i + static_cast<size_t>(plus);
  return static_cast<int>(line.tabbed ? DisplayWidth(bytes_.substr(line.start, bytes)) : bytes);
}

size_t Pager::LineAt(size_t at) const {
  const auto mark = std::upper_bound(marks_.begin(), marks_.end(), at,
                                     [](size_t offset, const Mark& m) { return offset < m.start; });
  const size_t m = static_cast<size_t>(mark - marks_.begin()) - 1;
  const std::vector<Line>& lines = BlockOf(m).lines;
  const auto it =
      std::upper_bound(lines.begin(), lines.end(), at,
                       [](size_t offset, const Line& line) { return offset < line.start; });
  return m * kLinesPerMark + static_cast<size_t>(it - lines.begin()) - 1;
}

Occurrence Pager::Describe(const Found& found) const {
  const size_t first = LineAt(found.begin);
  const size_t last = LineAt(found.end - 1);
  const Line first_line = LineNumbered(first);
  const int column = ColumnOf(first_line, found.begin, 0);
  // Up to the column after the last byte: all the columns a TAB takes.
  const int end_column = ColumnOf(LineNumbered(last), found.end - 1, 1);
  return {static_cast<int>(first) + 1, column, end_column, first_line.first_row + column / kColumns,
          static_cast<int>(last) + 1};
}

std::vector<Occurrence> Pager::occurrences() const {
  std::vector<Occurrence> described;
  described.reserve(found_.size());
  for (const Found& found : found_) described.push_back(Describe(found));
  return described;
}

int Pager::RowOfOccurrence(int index) const {
  const Found& found = found_[static_cast<size_t>(index)];
  const Line line = LineNumbered(LineAt(found.begin));
  return line.first_row + ColumnOf(line, found.begin, 0) / kColumns;
}

void Pager::GoTo(int occurrence) {
  current_ = occurrence;
  ScrollTo(RowOfOccurrence(occurrence));
}

// Occurrences start on rows in file order: the first on `row` or later is
// found by halving.
int Pager::FirstFrom(int row) const {
  int low = 0;
  int high = static_cast<int>(found_.size());
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (RowOfOccurrence(middle) < row) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low == static_cast<int>(found_.size()) ? -1 : low;
}

bool Pager::OnScreen(int occurrence) const {
  if (occurrence < 0) return false;
  const int row = RowOfOccurrence(occurrence);
  return row >= top_ && row < top_ + kTextRows;
}

void Pager::Search() {
  SetKeyword(typed_);
  if (found_.empty()) {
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
  if (next < 0 || next >= static_cast<int>(found_.size())) {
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
                                              : static_cast<int>(found_.size()) - 1;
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
             typed_.size() < scan::Matcher::kMaxKeyword) {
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
    status += current_ >= 0 ? std::to_string(current_ + 1) + " of " + std::to_string(found_.size())
                            : std::to_string(found_.size()) + " found";
  }
  return WithHints(std::move(status));
}

int Pager::HighlightAt(size_t from, uint32_t at) const {
  int highlight = 0;
  for (size_t i = from; i < found_.size() && found_[i].begin <= at; ++i) {
    if (at >= found_[i].end) continue;
    if (static_cast<int>(i) == current_) return 2;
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
    if (index >= rows_laid_) {
      WriteRow(frame, kTextTop + i, {}, kTextAttr);
      continue;
    }
    const Row row = RowAt(index);
    WriteRow(frame, kTextTop + i, row.text, kTextAttr);
    if (found_.empty() || row.text.empty()) continue;
    // The occurrences that may reach this row: those from the first that
    // ends after its first byte (as they start in file order, so they end).
    const uint32_t first_byte = row.bytes[0];
    const size_t from = static_cast<size_t>(
        std::partition_point(found_.begin(), found_.end(),
                             [first_byte](const Found& f) { return f.end <= first_byte; }) -
        found_.begin());
    for (int column = 0; column < kColumns; ++column) {
      const uint32_t at = row.bytes[static_cast<size_t>(column)];
      if (at == kNoByte) break;
      if (const int highlight = HighlightAt(from, at); highlight != 0) {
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
