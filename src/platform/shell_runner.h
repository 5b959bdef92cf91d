// The real command runner: runs a command line through the command
// interpreter, `$COMSPEC -c command` when COMSPEC is set and not empty, else
// `/bin/sh -c command`, and waits for it. The terminal is handed to the
// command for the time it runs (TerminalHandover: Suspend before, Resume
// after). Like system(), the program ignores SIGINT and SIGQUIT meanwhile, so
// Ctrl+C stops the command and not the program; the command itself starts
// with every signal at its default.
#pragma once

#include <string>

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
                   int& exit_status) override;

  // The interpreter Run starts: $COMSPEC when set and not empty, else /bin/sh.
  static std::string Interpreter();

 private:
  TerminalHandover& terminal_;
};

}  // namespace platform
