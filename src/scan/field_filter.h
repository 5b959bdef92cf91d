// The field tests of `torvdb search --product, --version, --os`: a pattern
// the whole field must match, "*" standing for any run of characters (none
// included) and "?" for one, letters a to z matching either case as the
// searches fold them and every other byte only itself. The field is taken
// without the blanks that fill it on the right. The scans put the test to
// each record they read anyway (the content scan's owner of a body, the
// title scan's hit), so a filter costs no read of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/record.h"

namespace scan {

// True when `field` matches `pattern` (both in code page 437) as above.
bool FieldMatches(std::string_view pattern, std::string_view field);

// The patterns of one search; a field without one takes anything.
struct RecordFilter {
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> os;

  bool empty() const { return !product && !version && !os; }
  bool Accepts(const store::ArticleRecord& record) const;
};

}  // namespace scan
