// Links in the page's text: a mark "[N]" after the word the link's text
// ends in, its target (read against the page's address) listed at the end
// under N; a heading's permalink is left out.
#include "intake/html/nodes.h"
#include "intake/html/references.h"
#include "intake/html/renderer.h"
#include "intake/html/url.h"

namespace intake::html {

void Renderer::Link(const GumboNode* node) {
  const char* href = AttributeOf(node, "href");
  if (IsPermalink(node, href)) return;
  Add(node);
  if (href == nullptr || !context_.options.links || !context_.marks) return;
  const std::string target = Trimmed(href);
  if (!IsReference(target)) return;
  const std::string resolved = ResolveUrl(context_.options.base_url, target);
  auto [it, added] = context_.numbers.try_emplace(resolved, context_.references.size() + 1);
  if (added) context_.references.push_back(Convert(resolved, node));
  paragraph_.Mark(ReferenceMark(it->second));
}

}  // namespace intake::html
