#include "intake/html/nodes.h"

#include "intake/html/tags.h"

namespace intake::html {
namespace {

// True when the blank-separated list in `node`'s attribute `name` holds `word`.
bool ListHas(const GumboNode* node, const char* name, std::string_view word) {
  const char* value = AttributeOf(node, name);
  if (value == nullptr) return false;
  for (std::string_view item : Words(value)) {
    if (LowerAscii(item) == word) return true;
  }
  return false;
}

const GumboNode* PreviousElement(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  if (parent == nullptr) return nullptr;
  const GumboVector& siblings = parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children
                                                                    : parent->v.element.children;
  for (std::size_t i = node->index_within_parent; i > 0; --i) {
    const auto* sibling = static_cast<const GumboNode*>(siblings.data[i - 1]);
    if (sibling->type == GUMBO_NODE_ELEMENT) return sibling;
    if (sibling->type != GUMBO_NODE_WHITESPACE) return nullptr;
  }
  return nullptr;
}

bool HasId(const GumboNode* node, std::string_view id) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  const char* value = AttributeOf(node, "id");
  return value != nullptr && id == value;
}

}  // namespace

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

bool IsElement(const GumboNode* node, GumboTag tag) {
  return node != nullptr && node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag;
}

bool IsText(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}

const char* AttributeOf(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

bool Dropped(const GumboNode* node) {
  switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_NAV:
      return true;
    default:
      return ListHas(node, "role", "navigation");
  }
}

bool IsHeading(const GumboNode* node) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  const GumboTag tag = node->v.element.tag;
  return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

void CollectText(const GumboNode* node, std::string& out) {
  if (IsText(node)) {
    out += node->v.text.text;
  } else if (node->type == GUMBO_NODE_ELEMENT) {
    ForEachChild(node, [&](const GumboNode* child) { CollectText(child, out); });
  }
}

bool IsPermalink(const GumboNode* a, const char* href) {
  if (ListHas(a, "class", "headerlink")) return true;
  if (href == nullptr || href[0] != '#') return false;
  std::string text;
  CollectText(a, text);
  const std::string sign = CollapseBlanks(text);
  if (sign != "\xC2\xB6" && sign != "#" && sign != "\xC2\xA7") return false;
  const GumboNode* heading = a->parent;
  while (heading != nullptr && !IsHeading(heading)) heading = heading->parent;
  if (heading == nullptr && IsHeading(PreviousElement(a))) heading = PreviousElement(a);
  if (heading == nullptr) return false;
  const std::string_view id = href + 1;
  return HasId(heading, id) || HasId(heading->parent, id);
}

bool IsReference(std::string_view href) {
  if (href.empty() || href.front() == '#') return false;
  return !LowerAscii(href.substr(0, 11)).starts_with("javascript:");
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\f\r");
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(" \t\n\f\r") - first + 1));
}

void CollectPreText(const GumboNode* node, std::string& out) {
  if (IsText(node)) {
    out += node->v.text.text;
  } else if (IsElement(node, GUMBO_TAG_BR)) {
    out += '\n';
  } else if (node->type == GUMBO_NODE_ELEMENT && !Dropped(node)) {
    ForEachChild(node, [&](const GumboNode* child) { CollectPreText(child, out); });
  }
}

std::vector<std::string_view> LineViews(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  const std::vector<std::string_view> views = LineViews(text);
  return {views.begin(), views.end()};
}

}  // namespace intake::html
