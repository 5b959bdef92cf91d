// The timing of queued tones, without any clock or device: each tone starts
// when the one before has ended (or at once when the speaker is quiet) and
// lasts its duration in PC timer ticks, 18.2 to the second. The terminal's
// speaker asks it which tones are due and when the next one starts.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace platform {

class ToneQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // How long a tone of `ticks` lasts; zero for zero or fewer ticks.
  static Clock::duration TicksToDuration(int ticks);

  // Queues a tone asked for at `now`. It starts at the later of `now` and the
  // end of the tone queued before it. Returns that start.
  TimePoint Add(int frequency_hz, int duration_ticks, TimePoint now);

  // Removes the tones that have started by `now` and returns how many.
  int TakeDue(TimePoint now);

  // The start of the earliest tone not yet taken, if any.
  std::optional<TimePoint> NextStart() const;

  // Forgets every tone not yet taken; the next tone starts when asked for.
  void Clear();

  bool empty() const { return starts_.empty(); }

 private:
  std::deque<TimePoint> starts_;
  std::optional<TimePoint> end_of_last_;
};

}  // namespace platform
