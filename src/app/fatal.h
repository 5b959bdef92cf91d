// The program-wide rule for errors nobody captures: the program stops at once
// with a message naming the error. The terminal is given back first, so the
// message lands on a usable screen; the exit status is non-zero.
#pragma once

#include <functional>

#include "base/status.h"

namespace app {

inline constexpr int kFatalExitStatus = 2;

// Runs before the message is printed: gives the terminal back. Start-up
// installs it once the terminal is running.
void SetTerminalRestorer(std::function<void()> restore);

// Stops the program with `status` ("Pelmora stopped: Disk full (Q123.TXT: ...) (error 61)").
[[noreturn]] void FatalStop(const base::Status& status);

// Returns when `status` is ok; otherwise the fatal stop with it.
inline void CheckOrStop(const base::Status& status) {
  if (!status.ok()) FatalStop(status);
}

}  // namespace app
