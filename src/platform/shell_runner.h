// The real command runner: runs a command line through the command
// interpreter, `$COMSPEC -c -- command` when COMSPEC is set and not empty,
// else `/bin/sh -c -- command` (so that a command starting with a dash is a
// command, not an option), and waits for it. The terminal is handed to the
// command for the time it runs (TerminalHandover: Suspend before, Resume
// after). The command runs in a process group of its own, which gets the
// terminal's foreground when the program had it, so that:
//  - a signal that ends the program (SIGTERM, SIGHUP, SIGINT, SIGQUIT, ...)
//    ends the command's whole group first and removes the CommandCleanup's
//    file, then its directory, before the terminal is given back
//    (signal_guard.h);
//  - Ctrl+C and Ctrl+\ typed meanwhile reach the command alone, as the
//    terminal sends them to its foreground group; unlike system(), which
//    shares its group with the command and so ignores them, the program
//    keeps its handling of SIGINT and SIGQUIT, which only come to it sent
//    from outside (kill), and end it;
//  - Ctrl+Z stops the command, and the program then stops as well, with the
//    terminal back in its own group; once continued it gives the terminal to
//    the command again and lets it go on.
// The command itself starts with every signal at its default, and with the
// program's environment changed as Run is told (the program's own stays).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "platform/command_runner.h"
#include "platform/handover.h"

namespace platform {

class ShellCommandRunner : public CommandRunner {
 public:
  // `terminal` must outlive the runner.
  explicit ShellCommandRunner(TerminalHandover& terminal) : terminal_(terminal) {}

  // Ok once the interpreter has ended, whatever its exit status or signal.
  // Fails only when the interpreter could not be started: kOutOfMemory when
  // the system lacks the memory or processes, kIllegalFunctionCall for any
  // other reason (no such program, not executable), naming the interpreter.
  // The terminal is resumed in every case.
  base::Status Run(const std::string& command, const CommandCleanup& cleanup,
                   const EnvironmentChanges& environment, int& exit_status) override;

  // The interpreter Run starts: $COMSPEC when set and not empty, else /bin/sh.
  static std::string Interpreter();

  // `base` (NAME=VALUE entries, ended by nullptr) with `changes` made: a
  // changed variable's entries dropped, and a set one added at the end.
  static std::vector<std::string> ChangedEnvironment(char* const* base,
                                                     const EnvironmentChanges& changes);

 private:
  TerminalHandover& terminal_;
};

}  // namespace platform
