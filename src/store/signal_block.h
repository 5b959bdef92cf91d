// Holds SIGINT, SIGTERM and SIGHUP off while alive, so a handler that
// cleans up never sees a half-made state (a swap's renames, the making of a
// build's temporary files). A thread starts with the signals its maker
// holds off held off for good: a writer's helper threads are made under
// one, so that those signals reach the thread that made them, which holds
// them off where it must.
#pragma once

#include <signal.h>

namespace store {

class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

}  // namespace store
