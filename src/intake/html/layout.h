// The lines of the page's text as the renderer lays them out (text.h):
// blocks apart by a line or a blank line, an indent for lists and quotes
// with a list's marker in the first line's, words wrapped at the width.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace intake::html {

// Nested lists and quotes indent no further than this, so text still fits;
// nested tables narrow no further than kMinWidth.
inline constexpr std::size_t kMaxIndent = 40;
inline constexpr std::size_t kMinWidth = 20;
// Wide enough that nothing wraps: a cell is measured at this width first.
inline constexpr std::size_t kUnwrapped = std::size_t{1} << 30;

// What stands between the last line and the next.
enum class Gap { kNone, kLine, kBlank };

class Layout {
 public:
  explicit Layout(std::size_t width) : width_(width) {}

  // The width the text was asked for (kUnwrapped while measuring).
  std::size_t asked_width() const { return width_; }
  // The width lines wrap at: the one asked, but never so narrow that an
  // indented line holds fewer than kMinWidth characters.
  std::size_t Width() const { return std::max(width_, indent_.size() + kMinWidth); }

  // At least `gap` before the next line.
  void RequestGap(Gap gap) { gap_ = std::max(gap_, gap); }

  const std::string& indent() const { return indent_; }
  void set_indent(std::string indent) { indent_ = std::move(indent); }
  // `more` blanks more of indent, within kMaxIndent.
  void Indent(std::size_t more);
  // The first line after this shows `marker` in its indent.
  void set_marker(std::string marker) { marker_ = std::move(marker); }
  bool marker_waits() const { return !marker_.empty(); }
  // The indent of the next line, with the marker in it if one waits.
  std::string Prefix();

  // `line` as a line, its blanks at the end dropped, after the gap asked.
  void EmitLine(std::string_view line);
  // `line` as it stands (blanks at the end kept), after the gap asked.
  void EmitExact(std::string_view line);
  // `text` wrapped at the width; lines after the first start with
  // `hanging` (default: the indent).
  void EmitWrapped(std::string_view text, const std::string* hanging = nullptr);

  bool empty() const { return out_.empty(); }
  std::string Take() { return std::move(out_); }

 private:
  // The blank line a kBlank gap asks for, where text came before.
  void OpenLine();

  std::size_t width_;
  std::string out_;
  Gap gap_ = Gap::kNone;
  std::string indent_;
  std::string marker_;
};

}  // namespace intake::html
