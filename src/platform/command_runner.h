// Runs a command line through the command interpreter and waits for it:
// $COMSPEC when set, else /bin/sh, with "-c". The real runner hands the
// terminal to the command and takes it back afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace platform {

// What the program must remove should a fatal signal (SIGTERM, SIGHUP, ...)
// end it while the command runs: the file the command was given, then the
// private directory that holds it. Empty strings name nothing.
struct CommandCleanup {
  std::string file;
  std::string directory;
};

// A variable the command finds changed from the program's own environment:
// set to `value`, or unset when it has none. The program's environment stays
// as it is.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const EnvironmentChange&, const EnvironmentChange&) = default;
};
using EnvironmentChanges = std::vector<EnvironmentChange>;

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Ok once the interpreter has returned; `exit_status` is then its exit
  // status (126 or 127 when the interpreter could not run the command at
  // all, 128 + N when signal N ended it). Fails only when the interpreter
  // itself could not be started.
  virtual base::Status Run(const std::string& command, const CommandCleanup& cleanup,
                           const EnvironmentChanges& environment, int& exit_status) = 0;
};

}  // namespace platform
