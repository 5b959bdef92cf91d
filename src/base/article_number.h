// Article numbers, the one set of rules for them: a number is written as 1
// to 6 digits ("42", "042" and "000042" are all Q42), so its value runs
// from 0 to 999,999. A collection stores the digits as written, right-
// justified behind blanks in NUM (store/record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr std::size_t kMaxNumberDigits = 6;
inline constexpr int32_t kHighestNumber = 999999;
// How many values there are: a table of one flag per number has this many.
inline constexpr std::size_t kNumberCount = kHighestNumber + 1;

// Whether `digits` is a number as written: 1 to 6 digits "0" to "9".
bool IsArticleNumber(std::string_view digits);

// The value of the digits in `text`, every other byte (the blanks before a
// stored NUM) passed over: "42", "042" and "    42" are all 42. For a
// stored NUM or a number IsArticleNumber accepts it is at most
// kHighestNumber.
int32_t NumberValue(std::string_view text);

// A number as a command line names an article: whatever a command prints
// for it ("Q1238" in a list, "1238" in tab-separated or JSON output) or
// types for it, an optional "Q" or "q" and then 1 to 6 digits. The value is
// what counts, so leading zeros do not: "Q1238", "q1238", "1238" and
// "001238" all name the article numbered 1238, however its source wrote
// the digits. False for anything else ("Q", "Q-1", "12a", "1234567").
bool ParseArticleNumber(std::string_view text, int32_t& value);

// Every way the number `value` (0 to kHighestNumber) may be written as 1 to
// 6 digits, shortest first: 42 gives "42", "042" ... "000042"; a collection
// stores whichever its source wrote.
std::vector<std::string> NumberForms(int32_t value);

}  // namespace base
