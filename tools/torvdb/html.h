// HTML article sources: a help desk's exported page becomes an article. The
// page is parsed by gumbo, an HTML5 parser, so broken markup reads as a
// browser would read it and every entity is decoded.
//
//   title           <title>, or the first <h1> when there is none
//   number, product, version, os
//                   <meta name="number" content="4711"> and so on (any case)
//   body            the text of <body> as readable plain text:
//     headings      a blank line around; <h1> underlined with "=", <h2> "-"
//     paragraphs    words wrapped at 78 columns, a blank line between
//     lists         "* " or "1. " before each item, nested ones indented
//     tables        a line per row, columns aligned when they fit in 78
//                   columns, else cells joined by " | "
//     <pre>         kept as it stands, line for line
//     <br>, <hr>    a line break; a line of "-"
//   Scripts, styles and comments are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "encoding.h"
#include "source.h"
#include "source_fields.h"

namespace torvdb {

inline constexpr std::size_t kTextColumns = 78;

// Parses `utf8`, a whole HTML page in UTF-8. Fields come back in UTF-8 with
// the lines they stood on (missing ones left ungiven, to be reported at
// `missing_line`); the body comes back as plain text in code page 437, the
// characters it has no form for appended to `unmapped` with their lines in
// the page. Returns false with a problem in `errors` only when the page
// cannot be parsed at all.
bool ParseHtml(std::string_view path, std::string_view utf8, SourceFields& fields,
               std::string& body, std::vector<UnmappedCharacter>& unmapped, int& missing_line,
               std::vector<SourceProblem>& errors);

}  // namespace torvdb
