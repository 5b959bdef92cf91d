// What a format's parser (header, Markdown, HTML) hands back before the
// common checks: each field as found in the source, with the line it stood
// on, still in the source's encoding.
#pragma once

#include <string>

namespace torvdb {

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
};

}  // namespace torvdb
