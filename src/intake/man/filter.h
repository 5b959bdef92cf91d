// Runs a program as a filter: bytes to its standard input, its standard
// output back, with no shell between (the arguments are handed over as
// they are) and within limits of time and output, so a page that loops or
// swells cannot hold a build.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

struct FilterLimits {
  std::chrono::milliseconds time{30000};
  std::size_t output = std::size_t{64} << 20;
};

struct FilterResult {
  bool started = false;    // false: the program could not be run (`error` says why)
  bool timed_out = false;  // ended, past the time limit
  bool too_long = false;   // ended, its output past the limit
  int exit_status = -1;    // its exit status, or 128 + the signal that ended it
  std::string output;      // its standard output
  std::string error;       // the start of its standard error output
};

// Runs `argv` (argv[0] looked up in PATH) with `environment` ("NAME=value"
// each) as its whole environment, `input` on its standard input.
FilterResult RunFilter(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, std::string_view input,
                       const FilterLimits& limits = {});

}  // namespace intake
