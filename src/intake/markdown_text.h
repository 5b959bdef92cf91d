// The body of a Markdown page as it reads, in code page 437: parsed by
// cmark (CommonMark), laid out for the screen as an HTML page's text is
// (html/layout.h, html/paragraph.h):
//
//   paragraphs   words wrapped at 78 columns, a blank line between
//   headings     their text, a blank line around; level 1 underlined with
//                "=", level 2 with "-" (no "#" marks)
//   lists        "* " or "1. " before each item, nested ones indented; a
//                tight list without blank lines between its items
//   quotes       indented
//   code         fenced and indented blocks kept line for line, as typed
//   tables       a paragraph that is a pipe table ("| a | b |") keeps its
//                lines as typed
//   links        "[1]" after the link's text and the targets listed at
//                the end, as for HTML (html/references.h); `--no-links`
//                leaves both out; an image is its alt text in brackets
//   HTML         a block of it kept as typed (comments dropped); inline
//                tags dropped, <br> a line break
//   rules        a line of "-"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "intake/encoding.h"

namespace intake {

// `utf8`, the body of a Markdown page, whose first line is line
// `first_line` of its file, as text in code page 437; each character
// without a form appended to `unmapped` with its line. `links`: mark
// links and list their targets.
std::string MarkdownText(std::string_view utf8, int first_line, bool links,
                         std::vector<UnmappedCharacter>& unmapped);

}  // namespace intake
