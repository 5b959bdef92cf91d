/*
 * Draws a percentage on standard error by returning to the line's start and overwriting it,
 * skipping unchanged values, and blanks it on destruction.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace torvdb {
namespace {

void WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;  // a progress line is not worth failing over
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Progress::Progress(std::string label)
    : label_(std::move(label)),
      enabled_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  // The 8 blanks more than cover the 6 columns after the label: colon, space, three-place number,
  // percent sign.
  if (enabled_ && shown_ >= 0) WriteAll("\r" + std::string(label_.size() + 8, ' ') + "\r");
}

void Progress::Update(int64_t done, int64_t total) {
  if (!enabled_) return;
  const int percent =
      total <= 0 ? 100 : static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100));
  if (percent == shown_) return;
  // Delays only the first draw: shown_ stays -1, so a later call can still draw.
  if (shown_ < 0 && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  shown_ = percent;
  std::string number = std::to_string(percent);
  // Pads 7 to two blanks and 7, so each redraw fully covers the last.
  number.insert(0, 3 - std::min<std::size_t>(3, number.size()), ' ');
  WriteAll("\r" + label_ + ": " + number + "%");
}

}  // namespace torvdb
