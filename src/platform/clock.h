// The time as the program reads it, behind an interface so that tests run on
// a clock they move themselves and never sleep or read the wall clock. The
// real side is the system's steady clock; tests use FakeClock
// (tests/support/fakes.h).
#pragma once

#include <chrono>

namespace platform {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // The time now; never goes back.
  virtual TimePoint Now() = 0;
};

// The system's steady clock, for the life of the program.
Clock& SteadyClock();

}  // namespace platform
