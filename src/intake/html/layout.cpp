#include "intake/html/layout.h"

#include <vector>

#include "intake/html/nodes.h"

namespace intake::html {

void Layout::Indent(std::size_t more) {
  indent_ += std::string(more, ' ');
  indent_.resize(std::min(indent_.size(), kMaxIndent));
}

std::string Layout::Prefix() {
  if (marker_.empty()) return indent_;
  std::string prefix = indent_.substr(0, indent_.size() - marker_.size()) + marker_;
  marker_.clear();
  return prefix;
}

void Layout::OpenLine() {
  if (!out_.empty() && gap_ == Gap::kBlank) out_ += '\n';
  gap_ = Gap::kNone;
}

void Layout::EmitLine(std::string_view line) {
  OpenLine();
  std::string text(line);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  out_ += text;
  out_ += '\n';
}

void Layout::EmitExact(std::string_view line) {
  OpenLine();
  out_ += line;
  out_ += '\n';
}

void Layout::EmitWrapped(std::string_view text, const std::string* hanging) {
  const std::vector<std::string_view> words = Words(text);
  if (words.empty()) return;
  std::string line = Prefix();
  std::size_t line_start = line.size();
  for (std::string_view word : words) {
    if (line.size() > line_start && line.size() + 1 + word.size() > Width()) {
      EmitLine(line);
      line = hanging != nullptr ? *hanging : indent_;
      line_start = line.size();
    }
    if (line.size() > line_start) line += ' ';
    line += word;
  }
  EmitLine(line);
}

}  // namespace intake::html
