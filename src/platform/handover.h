// Lending the terminal to another program: whoever drives the screen leaves
// it in its normal state before a child program runs and takes it back (and
// repaints) when the child has ended. The shell runner calls it around every
// command; tests pass a recorder.
#pragma once

namespace platform {

class TerminalHandover {
 public:
  virtual ~TerminalHandover() = default;
  // Gives the terminal to a child: normal modes, cursor shown.
  virtual void Suspend() = 0;
  // Takes it back after the child has ended and repaints the last frame.
  virtual void Resume() = 0;
};

}  // namespace platform
