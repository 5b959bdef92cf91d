// The header format's own parse: the "Name: value" lines up to the first
// empty line, in the exact form ("Encoding: cp437" first) or not.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "intake/intake.h"
#include "intake/source_fields.h"

namespace intake {

// The part of a header-format file that must be text: its header block (up
// to the first empty line), at most kSniffLength bytes.
std::string_view HeaderRegion(std::string_view bytes);

// Whether `bytes` begins with "Encoding: cp437": the exact form.
bool StartsExact(std::string_view bytes);

struct HeaderBlock {
  SourceFields fields;
  std::size_t body_offset = 0;
  int body_line = 1;
  int last_line = 1;  // where the headers stopped, for "missing" problems
  bool body_found = false;
  bool fatal = false;  // a line that is no header: nothing after it can be read
  bool utf8_declared = false;
};

// Reads the header lines of `text` (see source.h). `exact`: the file began
// with "Encoding: cp437"; values are taken after "Name: " as they stand and
// a CR is part of a line.
bool ParseHeaderBlock(std::string_view path, std::string_view text, bool exact, HeaderBlock& block,
                      std::vector<SourceProblem>& errors);

}  // namespace intake
