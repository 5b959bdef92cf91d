// The text of an HTML page's body as it reads on the page, in code page 437,
// laid out for an 80-column screen (html.h lists the rules). The page may
// come in pieces (split.h): each piece's nodes are added in order and
// the text runs on across them.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "intake/encoding.h"
#include "intake/html/text_options.h"

namespace intake {

namespace html {
struct RenderContext;
class Renderer;
}  // namespace html

class HtmlText {
 public:
  HtmlText(const HtmlTextOptions& options, std::vector<UnmappedCharacter>& unmapped);
  ~HtmlText();
  HtmlText(const HtmlText&) = delete;
  HtmlText& operator=(const HtmlText&) = delete;

  // The children of `parent` (a <body>, or the root of a piece), whose
  // lines count from `first_line` of the page.
  void Add(const GumboNode* parent, int first_line);

  // The text so far, with the list of link targets after it. Call once.
  std::string Finish();

  // The first heading's text in code page 437 (the first <h1>'s, else the
  // first of another level), without link marks; empty when there is none
  // (or want_heading was not set).
  const std::string& first_heading() const;
  int first_heading_line() const;
  // How much of what Finish gave is the page's own text, before the list of
  // references.
  std::size_t own_length() const;
  // The link targets listed, in code page 437.
  const std::vector<std::string>& references() const;

 private:
  std::unique_ptr<html::RenderContext> context_;
  std::unique_ptr<html::Renderer> renderer_;
};

}  // namespace intake
