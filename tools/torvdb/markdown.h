// Markdown article sources: YAML front matter between "---" lines, then the
// body, which is kept as Markdown text.
//
//   ---
//   number: 4711
//   title: "Printer output stops after the first page"
//   product: Example Writer
//   version: "2.1"
//   os: Linux
//   ---
//
//   # The body, as written
//
// The keys are number, title, product, version and os (any case); other keys
// (tags, dates, authors) are left alone, as a help desk's export has them.
// Values are taken as YAML gives them: a quoted value keeps its blanks, and a
// number keeps its leading zeros as written. The front matter is parsed by
// yaml-cpp. Blank lines between the closing "---" and the text are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "source.h"
#include "source_fields.h"

namespace torvdb {

// Parses `utf8`, a whole Markdown source already in UTF-8 with LF line ends.
// Returns true with the fields found (missing ones left ungiven, to be
// reported by the caller at `missing_line`), the body and the line it starts
// on; false with a problem appended to `errors` for a source without front
// matter, front matter that is no YAML mapping, or a value that is a list or
// a mapping.
bool ParseMarkdown(std::string_view path, std::string_view utf8, SourceFields& fields,
                   std::string& body, int& body_line, int& missing_line,
                   std::vector<SourceProblem>& errors);

}  // namespace torvdb
