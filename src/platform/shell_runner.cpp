#include "platform/shell_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// Ignores SIGINT and SIGQUIT and blocks SIGCHLD for its lifetime, the way
// system() does, and puts everything back afterwards.
class InterpreterSignals {
 public:
  InterpreterSignals() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &saved_int_);
    sigaction(SIGQUIT, &ignore, &saved_quit_);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &saved_mask_);
  }
  ~InterpreterSignals() {
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  InterpreterSignals(const InterpreterSignals&) = delete;
  InterpreterSignals& operator=(const InterpreterSignals&) = delete;

  // The mask the program had, which the command starts with.
  const sigset_t& saved_mask() const { return saved_mask_; }

 private:
  struct sigaction saved_int_ = {};
  struct sigaction saved_quit_ = {};
  sigset_t saved_mask_;
};

base::Status StartFailure(int err, const std::string& interpreter) {
  const std::string detail = "cannot run " + interpreter + ": " + std::strerror(err);
  if (err == ENOMEM || err == EAGAIN) return base::Status(base::kOutOfMemory, detail);
  return base::Status(base::kIllegalFunctionCall, detail);
}

// Starts `interpreter -c command` (looked up in PATH when the name has no
// slash) and waits for it. Returns 0 once it has
// ended, else the errno of the failed start.
int SpawnAndWait(const std::string& interpreter, const std::string& command, int& exit_status) {
  InterpreterSignals signals;

  posix_spawnattr_t attributes;
  if (int err = posix_spawnattr_init(&attributes); err != 0) return err;
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &signals.saved_mask());
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string arg0 = interpreter;
  std::string dash_c = "-c";
  std::string line = command;
  char* argv[] = {arg0.data(), dash_c.data(), line.data(), nullptr};
  pid_t child = 0;
  const int err = posix_spawnp(&child, interpreter.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) return err;

  int wait_status = 0;
  exit_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) return 0;  // ECHILD: someone else reaped it; it has ended
  }
  if (WIFEXITED(wait_status)) exit_status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) exit_status = 128 + WTERMSIG(wait_status);
  return 0;
}

}  // namespace

std::string ShellCommandRunner::Interpreter() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec != nullptr && *comspec != '\0') return comspec;
  return "/bin/sh";
}

base::Status ShellCommandRunner::Run(const std::string& command, const CommandCleanup& /*cleanup*/,
                                     int& exit_status) {
  const std::string interpreter = Interpreter();
  terminal_.Suspend();
  const int err = SpawnAndWait(interpreter, command, exit_status);
  terminal_.Resume();
  if (err != 0) return StartFailure(err, interpreter);
  return base::Status::Ok();
}

}  // namespace platform
