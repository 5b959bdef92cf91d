// Links in the page's text: a mark "[N]" after the word the link's text
// ends in, its target (read against the page's address) listed at the end
// under N; a heading's permalink is left out.
#include "intake/html/nodes.h"
#include "intake/html/references.h"
#include "intake/html/renderer.h"
#include "intake/html/url.h"

namespace intake::html {

std::size_t Renderer::Reference(const char* href, const GumboNode* node) {
  if (href == nullptr || !context_.options.links || !context_.marks) return 0;
  const std::string target = Trimmed(href);
  if (!IsReference(target)) return 0;
  const std::string resolved = ResolveUrl(context_.options.base_url, target);
  auto [it, added] = context_.numbers.try_emplace(resolved, context_.references.size() + 1);
  if (added) context_.references.push_back(Convert(resolved, node));
  return it->second;
}

void Renderer::Link(const GumboNode* node) {
  const char* href = AttributeOf(node, "href");
  if (IsPermalink(node, href)) return;
  Add(node);
  const std::size_t number = Reference(href, node);
  // A mark inside code would change what it reads: its target is listed
  // all the same.
  if (number != 0 && context_.in_code == 0) paragraph_.Mark(ReferenceMark(number));
}

// Code, keys and sample output: a mark waiting for the end of a word goes
// before the code, not into it.
void Renderer::Code(const GumboNode* node) {
  paragraph_.EndWord();
  ++context_.in_code;
  Add(node);
  --context_.in_code;
}

// Preformatted text is kept as it stands, links and all: their targets are
// listed without marks.
void Renderer::PreReferences(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT || Dropped(node)) return;
  if (IsElement(node, GUMBO_TAG_A)) Reference(AttributeOf(node, "href"), node);
  ForEachChild(node, [&](const GumboNode* child) { PreReferences(child); });
}

}  // namespace intake::html
