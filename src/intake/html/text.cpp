#include "intake/html/text.h"

#include <algorithm>

#include "intake/html/nodes.h"
#include "intake/html/references.h"
#include "intake/html/renderer.h"
#include "intake/html/tags.h"

namespace intake {
namespace html {

void Renderer::Add(const GumboNode* parent) {
  ForEachChild(parent, [&](const GumboNode* child) { Walk(child); });
}

std::string Renderer::Finish() {
  FlushParagraph();
  return layout_.Take();
}

std::string Renderer::InlineText(const GumboNode* node) {
  Add(node);
  return paragraph_.TakeInline();
}

std::string Renderer::Render(const GumboNode* node) {
  Add(node);
  return Finish();
}

int Renderer::LineOf(const GumboNode* node) const {
  unsigned line = 0;
  if (IsText(node)) line = node->v.text.start_pos.line;
  if (node->type == GUMBO_NODE_ELEMENT) line = node->v.element.start_pos.line;
  return static_cast<int>(line == 0 ? 1 : line) + context_.line_offset;
}

std::string Renderer::Convert(std::string_view utf8, const GumboNode* node) {
  return ConvertUtf8ToCp437(utf8, LineOf(node), *context_.unmapped);
}

// <sup>2</sup> as "^2", <sub>n+1</sub> as "_n+1"; words in parentheses.
void Renderer::Script(const GumboNode* node, char sign) {
  paragraph_.EndWord();
  const std::size_t mark = paragraph_.end();
  const int flushes = paragraph_.flushes();
  Add(node);
  if (flushes != paragraph_.flushes() || paragraph_.end() < mark) return;  // it held a block
  const std::string inner = CollapseBlanks(paragraph_.CutFrom(mark));
  if (inner.empty()) return;
  paragraph_.AppendExact(std::string(1, sign));
  paragraph_.AppendExact(inner.find(' ') == std::string::npos ? inner : "(" + inner + ")");
}

// An image is its alt text in brackets, as text browsers show it, so
// images side by side stay apart: "[Warning]". Alt text in brackets of its
// own ("[Note]") is taken as it stands; an image without any shows nothing.
void Renderer::Image(const GumboNode* node) {
  const char* alt = AttributeOf(node, "alt");
  const std::string text = CollapseBlanks(alt != nullptr ? alt : "");
  if (text.empty()) return;
  paragraph_.EndWord();
  // A title read from a heading takes the words alone.
  const bool bracketed = !context_.marks || (text.front() == '[' && text.back() == ']');
  paragraph_.Append(Convert(bracketed ? text : "[" + text + "]", node));
}

// The elements that shape the text; every other one is read for its text
// alone, adding no blank (as inline elements show: <kbd>Ctrl</kbd>+C).
bool Renderer::WalkBlock(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_P:
      Block(node, Gap::kBlank);
      return true;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_DIR:
      List(node, false);
      return true;
    case GUMBO_TAG_OL:
      List(node, true);
      return true;
    case GUMBO_TAG_LI:
      Item(node, "* ");
      return true;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
      Pre(node);
      return true;
    case GUMBO_TAG_TABLE:
      Table(node);
      return true;
    case GUMBO_TAG_HR:
      Rule();
      return true;
    case GUMBO_TAG_BLOCKQUOTE:
      Indented(node, 2, Gap::kBlank);
      return true;
    case GUMBO_TAG_DD:
      Indented(node, 4, Gap::kLine);
      return true;
    default:
      return WalkSection(node);
  }
}

// Blocks that only start and end lines.
bool Renderer::WalkSection(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_OPTION:  // a list's choices, each on its line
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      Block(node, Gap::kLine);
      return true;
    default:
      return false;
  }
}

void Renderer::WalkInline(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_H1:
      return Heading(node, '=');
    case GUMBO_TAG_H2:
      return Heading(node, '-');
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
      return Heading(node, 0);
    case GUMBO_TAG_BR:
      return paragraph_.Break();
    case GUMBO_TAG_IMG:
      return Image(node);
    case GUMBO_TAG_SUP:
      return Script(node, '^');
    case GUMBO_TAG_SUB:
      return Script(node, '_');
    case GUMBO_TAG_A:
      return Link(node);
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_TT:
      return Code(node);
    case GUMBO_TAG_Q:
      paragraph_.Append("\"");
      Add(node);
      paragraph_.Append("\"");
      return;
    default:
      return Add(node);
  }
}

void Renderer::Walk(const GumboNode* node) {
  if (IsText(node)) {
    paragraph_.Append(Convert(node->v.text.text, node));
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT || Dropped(node)) return;  // comments
  if (!WalkBlock(node)) WalkInline(node);
}

}  // namespace html

HtmlText::HtmlText(const HtmlTextOptions& options, std::vector<UnmappedCharacter>& unmapped)
    : context_(std::make_unique<html::RenderContext>()) {
  context_->options = options;
  context_->unmapped = &unmapped;
  renderer_ = std::make_unique<html::Renderer>(*context_, kTextColumns);
}

HtmlText::~HtmlText() = default;

void HtmlText::Add(const GumboNode* parent, int first_line) {
  context_->line_offset = first_line - 1;
  renderer_->Add(parent);
}

std::string HtmlText::Finish() {
  std::string text = renderer_->Finish();
  context_->own_length = text.size();
  return html::WithReferences(std::move(text), context_->references);
}

const std::string& HtmlText::first_heading() const { return context_->first_heading; }

int HtmlText::first_heading_line() const { return context_->first_heading_line; }

std::size_t HtmlText::own_length() const { return context_->own_length; }

const std::vector<std::string>& HtmlText::references() const { return context_->references; }

}  // namespace intake
