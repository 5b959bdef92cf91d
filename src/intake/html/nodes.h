// Reading gumbo's tree for the text renderer (text.h): what a node is,
// its children and attributes, and the few questions the renderer asks of
// an element (is it dropped, a heading's permalink, a link worth a mark).
#pragma once

#include <gumbo.h>

#include <string>
#include <string_view>
#include <vector>

namespace intake::html {

bool IsSpace(char c);

// The words of `text`, split at blanks and line breaks.
std::vector<std::string_view> Words(std::string_view text);

// The lines of `text`, each without its line feed: views into `text`, and
// copies of them.
std::vector<std::string_view> LineViews(std::string_view text);
std::vector<std::string> Lines(const std::string& text);

bool IsElement(const GumboNode* node, GumboTag tag);
bool IsText(const GumboNode* node);
bool IsHeading(const GumboNode* node);

template <typename Visit>
void ForEachChild(const GumboNode* node, Visit visit) {
  const GumboVector& children =
      node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    visit(static_cast<const GumboNode*>(children.data[i]));
  }
}

// The value of the attribute `name`, or nullptr.
const char* AttributeOf(const GumboNode* node, const char* name);

// What a reader of the page never sees as text, and navigation, which every
// page of a manual repeats.
bool Dropped(const GumboNode* node);

// All text below `node` as it stands.
void CollectText(const GumboNode* node, std::string& out);

// Text below a <pre> exactly as written, tags dropped, <br> a line feed.
void CollectPreText(const GumboNode* node, std::string& out);

// A heading's permalink: the sign a page puts in or after a heading to link
// to it (class "headerlink", or only a pilcrow, "#" or section sign linking
// to the heading's id or its section's). A reader of the text has no use
// for it.
bool IsPermalink(const GumboNode* a, const char* href);

// A link worth a reference: one that leaves the spot it is on.
bool IsReference(std::string_view href);

// `text` without the blanks around it.
std::string Trimmed(std::string_view text);

}  // namespace intake::html
