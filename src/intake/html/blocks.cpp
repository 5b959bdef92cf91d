// Blocks of the page's text: paragraphs and sections, indented quotes,
// headings (underlined for h1 and h2), preformatted text and rules.
#include <algorithm>
#include <vector>

#include "intake/html/nodes.h"
#include "intake/html/renderer.h"

namespace intake::html {

void Renderer::Block(const GumboNode* node, Gap gap) {
  FlushParagraph();
  layout_.RequestGap(gap);
  Add(node);
  FlushParagraph();
  layout_.RequestGap(gap);
}

void Renderer::Indented(const GumboNode* node, std::size_t more, Gap gap) {
  const std::string saved = layout_.indent();
  layout_.Indent(more);
  Block(node, gap);
  layout_.set_indent(saved);
}

// The first heading's words (an <h1>'s before any other's), read once more
// without link marks and without reporting its characters twice: the title
// of a page whose <title> says nothing, and what tells pages of one title
// apart. An empty heading is none.
void Renderer::KeepHeading(const GumboNode* node, int level) {
  std::vector<UnmappedCharacter> ignored;
  std::vector<UnmappedCharacter>* unmapped = context_.unmapped;
  context_.unmapped = &ignored;
  context_.marks = false;
  Renderer reader(context_, kUnwrapped);
  std::string text = reader.InlineText(node);
  context_.marks = true;
  context_.unmapped = unmapped;
  if (text.empty()) return;
  context_.first_heading = std::move(text);
  context_.first_heading_line = LineOf(node);
  context_.first_heading_level = level;
}

void Renderer::Heading(const GumboNode* node, char underline) {
  FlushParagraph();
  layout_.RequestGap(Gap::kBlank);
  const int level = static_cast<int>(node->v.element.tag - GUMBO_TAG_H1) + 1;
  const int kept = context_.first_heading_level;
  if (context_.options.want_heading && context_.marks && (kept == 0 || (level == 1 && kept > 1))) {
    KeepHeading(node, level);
  }
  Add(node);
  const std::string text = paragraph_.TakeInline();
  layout_.EmitWrapped(text);
  if (underline != 0 && !text.empty()) {
    const std::size_t width =
        std::min(text.size(), layout_.Width() - std::min(layout_.Width(), layout_.indent().size()));
    layout_.EmitLine(layout_.indent() + std::string(width, underline));
  }
  layout_.RequestGap(Gap::kBlank);
}

void Renderer::Pre(const GumboNode* node) {
  FlushParagraph();
  layout_.RequestGap(Gap::kBlank);
  std::string utf8;
  CollectPreText(node, utf8);
  PreReferences(node);
  std::string text = Convert(utf8, node);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string line = text.substr(pos, end - pos);
    // Not EmitLine: the blanks at the end of a preformatted line stay.
    layout_.EmitExact(line.empty() ? std::string() : layout_.Prefix() + line);
    pos = end + 1;
  }
  layout_.RequestGap(Gap::kBlank);
}

// A line of the screen wide, also where nothing wraps (a cell, a heading
// being measured).
void Renderer::Rule() {
  FlushParagraph();
  layout_.RequestGap(Gap::kLine);
  const std::string& indent = layout_.indent();
  layout_.EmitLine(
      indent + std::string(std::max(kTextColumns, indent.size() + kMinWidth) - indent.size(), '-'));
  layout_.RequestGap(Gap::kLine);
}

}  // namespace intake::html
