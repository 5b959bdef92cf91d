// Lists in the page's text: "* " before an unordered item, "1. " before an
// ordered one (from the list's start), nested lists indented.
#include <cstdlib>

#include "intake/html/nodes.h"
#include "intake/html/renderer.h"

namespace intake::html {

void Renderer::List(const GumboNode* node, bool ordered) {
  FlushParagraph();
  layout_.RequestGap(list_depth_ == 0 ? Gap::kBlank : Gap::kLine);
  ++list_depth_;
  int number = 1;
  if (const char* start = ordered ? AttributeOf(node, "start") : nullptr) {
    number = std::atoi(start);
  }
  ForEachChild(node, [&](const GumboNode* child) {
    if (IsElement(child, GUMBO_TAG_LI)) {
      Item(child, ordered ? std::to_string(number++) + ". " : "* ");
    } else {
      Walk(child);  // text straight inside the list shows as its own line
    }
  });
  FlushParagraph();
  --list_depth_;
  layout_.RequestGap(list_depth_ == 0 ? Gap::kBlank : Gap::kLine);
}

void Renderer::Item(const GumboNode* node, const std::string& marker) {
  FlushParagraph();
  layout_.RequestGap(Gap::kLine);
  const std::string saved = layout_.indent();
  layout_.Indent(marker.size());
  layout_.set_marker(marker);
  Add(node);
  FlushParagraph();
  if (layout_.marker_waits()) layout_.EmitLine(layout_.Prefix());  // an empty item still shows
  layout_.set_indent(saved);
  layout_.RequestGap(Gap::kLine);
}

}  // namespace intake::html
