// The error capture of start-up. Errors are captured at exactly two places:
// the opening of the article table (here) and the retrieve of retrieval by
// number (which tests its status right where it is made). Everywhere else an
// error is fatal.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace app {

// The code of the last error ErrorTrap captured; 0 until one is. Nothing
// here resets it.
inline int16_t LastError = 0;

// Captures a failed status into LastError; leaves LastError alone on success.
inline void ErrorTrap(const base::Status& status) {
  if (!status.ok()) LastError = static_cast<int16_t>(status.code());
}

}  // namespace app
