// Runs a command line through the command interpreter and waits for it:
// $COMSPEC when set, else /bin/sh, with "-c". The real runner hands the
// terminal to the command and takes it back afterwards.
#pragma once

#include <string>

#include "base/status.h"

namespace platform {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Ok once the interpreter has returned, whatever its exit status. Fails
  // only when the interpreter could not be started.
  virtual base::Status Run(const std::string& command) = 0;
};

}  // namespace platform
