// Runs a command line through the command interpreter and waits for it:
// $COMSPEC when set, else /bin/sh, with "-c". The real runner hands the
// terminal to the command and takes it back afterwards.
#pragma once

#include <string>

#include "base/status.h"

namespace platform {

// What the program must remove should a fatal signal (SIGTERM, SIGHUP, ...)
// end it while the command runs: the file the command was given, then the
// private directory that holds it. Empty strings name nothing.
struct CommandCleanup {
  std::string file;
  std::string directory;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Ok once the interpreter has returned; `exit_status` is then its exit
  // status (126 or 127 when the interpreter could not run the command at
  // all, 128 + N when signal N ended it). Fails only when the interpreter
  // itself could not be started.
  virtual base::Status Run(const std::string& command, const CommandCleanup& cleanup,
                           int& exit_status) = 0;
};

}  // namespace platform
