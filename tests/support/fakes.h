// Fakes for the platform seam. Each records what happened so a test can read
// it; none touches a terminal.
#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

namespace testing_support {

// Hands out a scripted list of keys. Running out while the program waits for
// a key is a test bug: it throws rather than hang.
class FakeKeyboard : public platform::Keyboard {
 public:
  // Queues keys; each string is one key ("a", "\r", platform::ExtendedKey('H')).
  void Push(std::string key) { keys_.push_back(std::move(key)); }
  void Push(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) keys_.push_back(k);
  }
  // Queues each character of `text` as one key.
  void Type(std::string_view text) {
    for (char c : text) keys_.emplace_back(1, c);
  }
  std::size_t pending() const { return keys_.size(); }
  bool f1_assigned() const { return f1_assigned_; }

  std::string PollKey() override {
    if (keys_.empty()) return {};
    std::string k = std::move(keys_.front());
    keys_.pop_front();
    return k;
  }
  std::string WaitKey() override {
    ++waits_;
    if (keys_.empty()) throw std::runtime_error("FakeKeyboard: waited for a key, none left");
    return PollKey();
  }
  void AssignF1() override { f1_assigned_ = true; }
  int waits() const { return waits_; }

 private:
  std::deque<std::string> keys_;
  bool f1_assigned_ = false;
  int waits_ = 0;
};

// A clock that stands still until the test moves it.
class FakeClock : public platform::Clock {
 public:
  TimePoint Now() override { return now; }
  void Advance(std::chrono::steady_clock::duration by) { now += by; }
  TimePoint now{};
};

struct ToneCall {
  int frequency_hz;
  int duration_ticks;
  friend bool operator==(const ToneCall&, const ToneCall&) = default;
};

class FakeSpeaker : public platform::Speaker {
 public:
  void Tone(int frequency_hz, int duration_ticks) override {
    tones.push_back({frequency_hz, duration_ticks});
  }
  std::vector<ToneCall> tones;
};

class FakeDisplay : public platform::Display {
 public:
  void Present(const platform::Frame& frame) override {
    ++presents;
    last = frame;
  }
  int presents = 0;
  platform::Frame last;
};

// Records each command; `on_run` (optional) plays the command interpreter,
// for instance to read the file the command names before it is deleted.
class FakeCommandRunner : public platform::CommandRunner {
 public:
  base::Status Run(const std::string& command, const platform::CommandCleanup& cleanup,
                   const platform::EnvironmentChanges& environment, int& status) override {
    commands.push_back(command);
    cleanups.push_back(cleanup);
    environments.push_back(environment);
    status = exit_status;
    if (on_run) return on_run(command);
    return base::Status::Ok();
  }
  std::vector<std::string> commands;
  std::vector<platform::CommandCleanup> cleanups;
  std::vector<platform::EnvironmentChanges> environments;
  int exit_status = 0;  // what each run reports as the interpreter's exit status
  std::function<base::Status(const std::string&)> on_run;
};

}  // namespace testing_support
