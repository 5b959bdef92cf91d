// HTML article sources: a help desk's exported page, or a page of a manual,
// becomes an article. The page is parsed by gumbo, an HTML5 parser, so broken
// markup reads as a browser would read it and every entity is decoded; its
// character set is found as a browser finds it (html_charset.h).
//
//   title           <title>, else the first heading (an <h1> before any
//                   other), else the file name
//   number, product, version, os
//                   <meta name="number" content="4711"> and so on (any case)
//   origin          <link rel="canonical" href>, else <base href>
//   body            the text of <body> as it reads on the page:
//     headings      a blank line around; <h1> underlined with "=", <h2> "-"
//     paragraphs    words wrapped at 78 columns, a blank line between
//     lists         "* " or "1. " before each item, nested ones indented;
//                   text straight inside a list on a line of its own
//     tables        a line per row, columns aligned when every cell is one
//                   line and they fit in 78 columns, else cells joined by
//                   " | "; a cell holding blocks (<pre>, lists,
//                   paragraphs) keeps their lines, indented under the row
//     <pre>         kept as it stands, line for line
//     <br>, <hr>    a line break; a line of "-"
//     inline        elements other than these add no blank: <kbd>Ctrl</kbd>+C
//                   reads "Ctrl+C"; <img alt> gives "[ALT]" wherever it
//                   stands (the title from an <h1>: ALT alone); <sup> and <sub> read "2^31" and
//                   "x_1" (words in parentheses); <q> in double quotes
//     links         "[1]" after a link's text, and at the end a list of the
//                   targets ("References", then "[1] TARGET" a line each),
//                   read against <base>; links within the page are none;
//                   inside <code>, <kbd>, <samp>, <tt> and <pre> a link gets
//                   no mark (the text reads as typed), its target is listed
//   Dropped: scripts, styles, comments, <nav> and role="navigation" blocks,
//   and the permalink sign after a heading (a pilcrow linking to it).
//   <noscript> text stays, as a reader without scripts sees it.
//
// A large page is parsed in pieces (html_split.h), so what the parser holds
// stays a few megabytes whatever the page's size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "intake/encoding.h"
#include "intake/intake.h"
#include "intake/source_fields.h"

namespace intake {

// The page `bytes` in UTF-8, decoded from the character set it declares
// (html_charset.h), for ParseHtml: `bytes` themselves when they are UTF-8
// already (no copy of a large page), else the decoded text kept in `storage`.
std::string_view HtmlPageText(std::string_view bytes, std::string& storage);

// Parses `utf8`, a whole HTML page in UTF-8. Fields come back in UTF-8 with
// the lines they stood on (missing ones left ungiven, to be reported at
// `missing_line`; a page without a title is titled by `path`'s file name;
// `fields.heading` is its first heading); the body comes back as plain text
// in code page 437, the characters it has no form for appended to
// `unmapped` with their lines in the page. Under `options.no_links` links
// get no marks and no list. A page that is no article says what it is in
// `passed_over` ("a redirect to Projects.html", "no text of its own"):
// a redirect (a refresh, or texinfo's "The node you are looking for is
// at ...") with fewer than fifty words of its own, or a page without one.
// Returns false with a problem in `errors` only when the page cannot be read:
// not parsed at all, or past the bounds its size sets (the nesting, the
// attributes of one element, what the parser builds).
bool ParseHtml(std::string_view path, std::string_view utf8, const SourceOptions& options,
               SourceFields& fields, std::string& body, std::vector<UnmappedCharacter>& unmapped,
               int& missing_line, std::string& passed_over, std::vector<SourceProblem>& errors);

}  // namespace intake
