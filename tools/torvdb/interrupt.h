// Cleans up after a build that SIGINT, SIGTERM or SIGHUP cuts short: while a
// guard lives, those signals remove the builder's temporary files and end
// the process with 128 + the signal number. The old collection is never
// touched, so it stays as it was.
#pragma once

#include "store/collection.h"

namespace torvdb {

class InterruptGuard {
 public:
  // Installs the handlers for `builder`, which must outlive the guard.
  explicit InterruptGuard(const store::CollectionBuilder& builder);
  // Puts the previous handlers back.
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

}  // namespace torvdb
