// Search keywords from outside the keyword field. Keyword is the field's own
// rule, for callers that must take what the field would: blanks through
// "Z", lower-case letters made capitals, the text trimmed. ToolKeyword is
// the command line's, which has no field to keep to: any byte the
// collection can hold, any length.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace scan {

// The longest keyword the field holds.
inline constexpr std::size_t kMaxKeywordLength = 20;

// Sets `keyword` to `typed` trimmed and upper-cased. Fails with
// kIllegalFunctionCall, naming the offending character or length, when a
// character lies outside blank..Z after upper-casing (tabs, "[", "_", "~",
// bytes from 128 up), when the result is empty, or when it is longer than 20;
// `keyword` is left unchanged then.
base::Status Keyword(std::string_view typed, std::string& keyword);

// Sets `keyword` to `cp437` (a keyword already in the collection's code
// page) without the blanks, tabs and line ends at either end, "a" to "z"
// made capitals and every other byte as it stands. Fails with
// kIllegalFunctionCall when nothing is left; `keyword` is unchanged then.
base::Status ToolKeyword(std::string_view cp437, std::string& keyword);

}  // namespace scan
