// What a format's parser (header, Markdown, HTML) hands back before the
// common checks: each field as found in the source, with the line it stood
// on, still in the source's encoding.
#pragma once

#include <string>

namespace intake {

struct SourceField {
  bool given = false;
  std::string value;
  int line = 0;  // where it was given (or, when missing, where to point)
};

struct SourceFields {
  SourceField number;
  SourceField title;
  SourceField product;
  SourceField version;
  SourceField os;
  // The page's first heading, where its format has headings (HTML): the
  // title when the title says nothing, and what tells apart pages of one.
  SourceField heading;
  // Where the page says it lives (an HTML page's <link rel="canonical"> or
  // <base href>), in UTF-8; empty when it says nothing. Kept as the
  // article's origin beside its source path, never converted.
  std::string origin_url;
};

}  // namespace intake
