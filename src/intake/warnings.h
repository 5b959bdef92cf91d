// How build and add tell what they changed in their sources. A character
// without a form in code page 437 can occur thousands of times in a folder
// of pages (a permalink sign after every heading), so by default each
// distinct one gets a single line with its count and first place:
//
//   U+00B6 '¶' has no form: 7,440 times in 250 files, first at library/os.html:12
//
// and the other warnings (a field cut, a file skipped, a character met
// once) one line each, as they read in full, so the
// few that matter are not buried. `--warnings all` lists every one: a
// character once for each source it stands in, with its count there and
// its first line (a source holds one warning per character, never one per
// place, so a page of a million of them costs no memory).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"

namespace intake {

enum class WarningDetail {
  kSummed,  // one line per character without a form
  kAll,     // one line per warning
};

// Sets `detail` from the value of --warnings ("summed" or "all"). False
// with `error` set for any other value.
bool ParseWarningDetail(std::string_view value, WarningDetail& detail, std::string& error);

// Writes `warnings` to `err`, each line after `prefix` ("torvdb build: ")
// and "warning: ", in the order the sources gave them; summed lines stand
// where their character was first met.
void ReportWarnings(const std::vector<SourceProblem>& warnings, WarningDetail detail,
                    std::string_view prefix, std::ostream& err);

// How many changes `warnings` tell of: a character without a form counts
// each time it stood in a source, though one warning holds them all.
std::size_t WarningCount(const std::vector<SourceProblem>& warnings);

// `count` with a comma between groups of three digits: "7,440".
std::string GroupedNumber(std::size_t count);

}  // namespace intake
