// The checks and conversions every source format shares, whatever parsed
// it: the five fields as the formats name them, what a format's parser
// hands on (Pending), and Finish, which makes the article of it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "intake/encoding.h"
#include "intake/intake.h"
#include "intake/source_fields.h"

namespace intake {

enum class Field { kNumber, kTitle, kProduct, kVersion, kOs };

struct FieldSpec {
  std::string_view name;  // as the header format and messages name it
  std::string_view key;   // as front matter and <meta name> give it
  Field field;
  std::size_t width;  // 0: no width of its own (Number is checked as digits)
};

inline constexpr std::array<FieldSpec, 5> kFields = {{
    {"Number", "number", Field::kNumber, 0},
    {"Title", "title", Field::kTitle, kTitleWidth},
    {"Product", "product", Field::kProduct, kProductWidth},
    {"Version", "version", Field::kVersion, kVersionWidth},
    {"OS", "os", Field::kOs, kOsWidth},
}};

// Whether two names are the same but for the case of their ASCII letters.
bool SameName(std::string_view a, std::string_view b);

// The member of `fields` (SourceFields, or an Article) that holds `field`:
// both name their five members alike.
template <typename Fields>
auto& FieldOf(Fields& fields, Field field) {
  switch (field) {
    case Field::kNumber:
      return fields.number;
    case Field::kTitle:
      return fields.title;
    case Field::kProduct:
      return fields.product;
    case Field::kVersion:
      return fields.version;
    case Field::kOs:
      break;
  }
  return fields.os;
}

// A value of the source in a message: quoted, escaped, and shortened so the
// message stays one line.
std::string Quoted(std::string_view value);

// What the common checks need to know about the text they get.
struct Pending {
  SourceFormat format = SourceFormat::kHeader;
  SourceFields fields;
  int missing_line = 1;        // where a missing field is reported
  bool convert = false;        // fields (and body, unless body_ready) are UTF-8
  bool body_ready = false;     // the body is code page 437 already
  bool title_derived = false;  // a title the format made (a manual page's NAME): cut to fit
  std::string body;
  int body_line = 1;
  std::vector<UnmappedCharacter> unmapped;  // found by the format's parser
};

// The checks and conversions every format shares: UTF-8 to code page 437,
// defaults, the number (or the file name's), widths after conversion.
SourceOutcome Finish(std::string_view path, Pending pending, const SourceOptions& options,
                     Article& article, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings);

}  // namespace intake
