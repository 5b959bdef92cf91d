#include "pager.h"

#include <algorithm>
#include <utility>

#include "platform/keyboard.h"
#include "ui/console.h"
#include "ui/palette.h"

namespace viewer {
namespace {

using platform::kColumns;

// The program's colour pairs: its banner, its work area and its key-hint
// line.
constexpr uint8_t kBannerAttr = ui::AttributeOf(ui::kBanner);
constexpr uint8_t kTextAttr = ui::AttributeOf(ui::kWorkArea);
constexpr uint8_t kStatusAttr = ui::AttributeOf(ui::kKeyHints);

constexpr int kTabWidth = 8;

void WriteRow(platform::Frame& frame, int row, std::string_view text, uint8_t attr) {
  for (int column = 1; column <= kColumns; ++column) {
    const size_t i = static_cast<size_t>(column - 1);
    frame.at(row, column) = {i < text.size() ? static_cast<uint8_t>(text[i]) : uint8_t{' '}, attr};
  }
}

}  // namespace

Pager::Pager(std::string title, std::string_view bytes) : title_(std::move(title)) {
  int line = 0;
  size_t start = 0;
  // Every LF ends a line; bytes after the last LF make one more.
  while (start < bytes.size()) {
    const size_t lf = bytes.find('\n', start);
    const size_t end = lf == std::string_view::npos ? bytes.size() : lf;
    std::string_view piece = bytes.substr(start, end - start);
    if (lf != std::string_view::npos && !piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
    }
    ++line;
    std::string row;
    bool folded = false;
    for (char c : piece) {
      if (c == '\t') {
        row.append(static_cast<size_t>(kTabWidth - static_cast<int>(row.size()) % kTabWidth), ' ');
      } else {
        row += c;
      }
      while (row.size() > static_cast<size_t>(kColumns)) {
        rows_.push_back({row.substr(0, kColumns), line});
        row.erase(0, kColumns);
        folded = true;
      }
    }
    // An empty line, or the rest of a folded one, takes a row of its own;
    // a line of exactly 80 columns adds no empty row.
    if (!row.empty() || !folded) rows_.push_back({row, line});
    start = end + 1;
  }
  line_count_ = line;
}

int Pager::MaxTop() const { return std::max(0, row_count() - kTextRows); }

void Pager::ScrollTo(int top) { top_ = std::clamp(top, 0, MaxTop()); }

KeyResult Pager::HandleKey(const std::string& key) {
  if (key == "\x1b" || key == "q" || key == "Q") return KeyResult::kQuit;
  if (key == " ") {
    ScrollTo(top_ + kTextRows);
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
  if (rows_.empty()) return "Empty file";
  const int last_row = std::min(row_count(), top_ + kTextRows) - 1;
  const int percent = (last_row + 1) * 100 / row_count();
  return "Line " + std::to_string(rows_[static_cast<size_t>(top_)].line) + "-" +
         std::to_string(rows_[static_cast<size_t>(last_row)].line) + " of " +
         std::to_string(line_count_) + "  " + std::to_string(percent) + "%";
}

void Pager::Render(platform::Frame& frame) const {
  frame.bright_backgrounds = true;
  frame.cursor_visible = false;
  frame.cursor_row = 1;
  frame.cursor_column = 1;
  WriteRow(frame, 1, " " + title_, kBannerAttr);
  for (int i = 0; i < kTextRows; ++i) {
    const size_t index = static_cast<size_t>(top_ + i);
    WriteRow(frame, kTextTop + i, index < rows_.size() ? rows_[index].text : std::string(),
             kTextAttr);
  }
  // "\x18 \x19" are the up and down arrows of code page 437.
  std::string status = " " + Position();
  const std::string hints = "\x18 \x19 PgUp PgDn Home End to move, ESC to quit ";
  if (status.size() + hints.size() < static_cast<size_t>(kColumns)) {
    status.append(static_cast<size_t>(kColumns) - status.size() - hints.size(), ' ');
    status += hints;
  }
  WriteRow(frame, kStatusRow, status, kStatusAttr);
}

}  // namespace viewer
