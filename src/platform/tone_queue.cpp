/*
 * Keeps tones as start times alone: each is chained to the end of the one before and leaves from
 * the front once due.
 */
#include "platform/tone_queue.h"

#include <cmath>

#include "platform/speaker.h"

namespace platform {

ToneQueue::Clock::duration ToneQueue::TicksToDuration(int ticks) {
  if (ticks <= 0) return Clock::duration::zero();
  const auto nanoseconds = std::llround(ticks * 1e9 / kTicksPerSecond);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanoseconds));
}

ToneQueue::TimePoint ToneQueue::Add(int /*frequency_hz*/, int duration_ticks, TimePoint now) {
  TimePoint start = now;
  // The end stays set after its tone is taken, so one still sounding holds back the next.
  if (end_of_last_ && *end_of_last_ > now) start = *end_of_last_;
  end_of_last_ = start + TicksToDuration(duration_ticks);
  starts_.push_back(start);
  return start;
}

int ToneQueue::TakeDue(TimePoint now) {
  int due = 0;
  // Starts never decrease, so the first one after `now` ends the search.
  while (!starts_.empty() && starts_.front() <= now) {
    starts_.pop_front();
    ++due;
  }
  return due;
}

std::optional<ToneQueue::TimePoint> ToneQueue::NextStart() const {
  if (starts_.empty()) return std::nullopt;
  return starts_.front();
}

void ToneQueue::Clear() {
  starts_.clear();
  end_of_last_.reset();
}

}  // namespace platform
