/*
 * Turns the state of standard output into an exit status.
 */
#include "base/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace base {

int FinishStandardOutput(std::string_view program) {
  // ferror also reports a write that failed before this last flush.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%.*s: write error: %s\n", static_cast<int>(program.size()), program.data(),
               std::strerror(errno));
  return 1;
}

}  // namespace base
