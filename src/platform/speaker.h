// Tones, queued: each starts when the one before has ended, and Tone returns
// at once. The terminal's bell is the real speaker; tests read a fake's queue.
#pragma once

namespace platform {

// The PC timer's rate: a duration of 18.2 ticks lasts one second.
inline constexpr double kTicksPerSecond = 18.2;

class Speaker {
 public:
  virtual ~Speaker() = default;
  virtual void Tone(int frequency_hz, int duration_ticks) = 0;
};

}  // namespace platform
