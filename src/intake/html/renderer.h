// The renderer behind HtmlText (text.h): walks the page's nodes and lays
// out their text. Its jobs are in files of their own: the walk and the
// inline elements (text.cpp), blocks and headings (blocks.cpp), lists
// (lists.cpp), tables (table.cpp) and links (links.cpp); it holds the
// layout of lines (layout.h) and the paragraph being read (paragraph.h).
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "intake/encoding.h"
#include "intake/html/layout.h"
#include "intake/html/paragraph.h"
#include "intake/html/text_options.h"

namespace intake::html {

// What the renderer of the page and those of its cells share.
struct RenderContext {
  HtmlTextOptions options;
  std::vector<UnmappedCharacter>* unmapped = nullptr;
  int line_offset = 0;                         // the current piece's first line, less one
  std::map<std::string, std::size_t> numbers;  // a target and its reference number
  std::vector<std::string> references;         // the targets in code page 437, in order
  bool marks = true;  // off while a heading is read for the title: no marks, no brackets
  int in_code = 0;    // how many code, kbd, samp or tt elements the walk is in
  std::string first_heading;
  int first_heading_line = 0;
  int first_heading_level = 0;  // 1 for <h1>; 0 while none is kept
  std::size_t own_length = 0;   // the text's length before the list of references
};

class Renderer {
 public:
  Renderer(RenderContext& context, std::size_t width) : context_(context), layout_(width) {}

  // The children of `parent`, read on from what came before.
  void Add(const GumboNode* parent);
  // The text so far, the paragraph being read laid out too.
  std::string Finish();
  // The inline text of `node`'s children on one line, collapsed.
  std::string InlineText(const GumboNode* node);
  // `node`'s children as text of their own.
  std::string Render(const GumboNode* node);

 private:
  int LineOf(const GumboNode* node) const;
  std::string Convert(std::string_view utf8, const GumboNode* node);
  void FlushParagraph() { paragraph_.Flush(layout_); }

  // The walk (text.cpp): blocks first, then inline elements.
  void Walk(const GumboNode* node);
  bool WalkBlock(const GumboNode* node);
  bool WalkSection(const GumboNode* node);
  void WalkInline(const GumboNode* node);
  void Script(const GumboNode* node, char sign);
  void Image(const GumboNode* node);

  // Blocks (blocks.cpp).
  void Block(const GumboNode* node, Gap gap);
  void Indented(const GumboNode* node, std::size_t more, Gap gap);
  void Heading(const GumboNode* node, char underline);
  void KeepHeading(const GumboNode* node, int level);
  void Pre(const GumboNode* node);
  void Rule();

  // Lists (lists.cpp).
  void List(const GumboNode* node, bool ordered);
  void Item(const GumboNode* node, const std::string& marker);

  // Tables (table.cpp).
  void Table(const GumboNode* node);
  std::vector<std::string> CellLines(const GumboNode* cell, std::size_t width);

  // Links (links.cpp).
  void Link(const GumboNode* node);
  void Code(const GumboNode* node);
  // `href`'s target in the list, by its number (0 for no reference).
  std::size_t Reference(const char* href, const GumboNode* node);
  void PreReferences(const GumboNode* node);

  RenderContext& context_;
  Layout layout_;
  Paragraph paragraph_;
  int list_depth_ = 0;
};

}  // namespace intake::html
