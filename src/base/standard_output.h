// The end of a program's --help or --version: what it printed must have
// reached standard output whole.
#pragma once

#include <string_view>

namespace base {

// Flushes standard output. Returns 0 when everything written there arrived,
// else writes "PROGRAM: write error: REASON" (a full disk, a closed pipe) to
// standard error and returns 1.
int FinishStandardOutput(std::string_view program);

}  // namespace base
