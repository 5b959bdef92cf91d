#include "intake/html/paragraph.h"

#include <utility>

#include "intake/html/nodes.h"
#include "intake/html/tags.h"

namespace intake::html {
namespace {

bool IsWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte >= '0' && byte <= '9') ||
         ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

}  // namespace

void Paragraph::Append(std::string_view text) {
  if (!pending_mark_.empty()) {
    std::size_t end = 0;
    while (end < text.size() && IsWordByte(text[end])) ++end;
    inline_.append(text.substr(0, end));
    if (end == text.size()) return;
    EndWord();
    text.remove_prefix(end);
  }
  inline_ += text;
}

void Paragraph::EndWord() {
  inline_ += pending_mark_;
  pending_mark_.clear();
}

void Paragraph::Break() {
  EndWord();
  segments_.push_back(std::move(inline_));
  inline_.clear();
}

std::string Paragraph::TakeInline() {
  EndWord();
  std::string text;
  segments_.push_back(std::move(inline_));
  for (const std::string& segment : segments_) text += segment + ' ';
  segments_.clear();
  inline_.clear();
  return CollapseBlanks(text);
}

void Paragraph::Flush(Layout& layout) {
  EndWord();
  ++flushes_;
  segments_.push_back(std::move(inline_));
  inline_.clear();
  const bool broken = segments_.size() > 1;
  for (const std::string& segment : segments_) {
    if (Words(segment).empty()) {
      if (broken) layout.EmitLine("");  // a <br> on a line of its own
      continue;
    }
    layout.EmitWrapped(segment);
  }
  segments_.clear();
}

std::string Paragraph::CutFrom(std::size_t from) {
  std::string cut = inline_.substr(from);
  inline_.resize(from);
  return cut;
}

}  // namespace intake::html
