// A search keyword as the keyword field would take it, for callers that get
// it from elsewhere (the command line): the field takes blanks through "Z",
// turns lower-case letters into capitals and gives back its text trimmed.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace search {

// The longest keyword the field holds.
inline constexpr std::size_t kMaxKeywordLength = 20;

// Sets `keyword` to `typed` trimmed and upper-cased. Fails with
// kIllegalFunctionCall, naming the offending character or length, when a
// character lies outside blank..Z after upper-casing (tabs, "[", "_", "~",
// bytes from 128 up), when the result is empty, or when it is longer than 20;
// `keyword` is left unchanged then.
base::Status Keyword(std::string_view typed, std::string& keyword);

}  // namespace search
