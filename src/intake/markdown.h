// Markdown article sources: YAML front matter between "---" lines, then the
// body, which the caller reads as text (markdown_text.h) unless it is to be
// kept as typed.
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
//
// Front matter is at most 64 KiB, and optional: a file without it is all body, as most
// documentation folders hold Markdown. Where no title key is given, the
// first heading is the title: an ATX heading ("# Title", closing "#"s
// dropped) or a Setext one (a line underlined with "===" or "---"), not
// inside a fenced code block. The caller falls back to the file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"
#include "intake/source_fields.h"

namespace intake {

struct MarkdownHeading {
  std::string text;  // without its marks and blanks
  int line = 0;
};

// The first heading of `text`, whose first line is line `first_line` of
// its file; nullopt when it has none.
std::optional<MarkdownHeading> FirstHeading(std::string_view text, int first_line);

// Parses `utf8`, a whole Markdown source already in UTF-8 with LF line ends.
// Returns true with the fields found (missing ones left ungiven, to be
// reported by the caller at `missing_line`), the body and the line it starts
// on; false with a problem appended to `errors` for front matter that is not
// closed or no YAML mapping, or a value that is a list or a mapping.
bool ParseMarkdown(std::string_view path, std::string_view utf8, SourceFields& fields,
                   std::string& body, int& body_line, int& missing_line,
                   std::vector<SourceProblem>& errors);

}  // namespace intake
