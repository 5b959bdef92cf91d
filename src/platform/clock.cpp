/*
 * Hands out one shared steady clock, a function-local static built on the first call.
 */
#include "platform/clock.h"

namespace platform {
namespace {

class SystemSteadyClock : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& SteadyClock() {
  static SystemSteadyClock clock;
  return clock;
}

}  // namespace platform
