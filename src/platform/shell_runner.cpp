#include "platform/shell_runner.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/signal_guard.h"

extern char** environ;

namespace platform {
namespace {

// Blocks SIGCHLD for its lifetime, the way system() does (the wait below
// is the one that reaps the command), and puts the mask back afterwards.
// SIGINT and SIGQUIT are not ignored, as system() would: the command has a
// process group of its own and the terminal, so the keys' signals reach it
// alone, and one sent to the program from outside ends the program as at
// any other time (the guard ends the command first).
class ChildSignalBlock {
 public:
  ChildSignalBlock() {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &saved_mask_);
  }
  ~ChildSignalBlock() { sigprocmask(SIG_SETMASK, &saved_mask_, nullptr); }
  ChildSignalBlock(const ChildSignalBlock&) = delete;
  ChildSignalBlock& operator=(const ChildSignalBlock&) = delete;

  // The mask the program had, which the command starts with.
  const sigset_t& saved_mask() const { return saved_mask_; }

 private:
  sigset_t saved_mask_;
};

base::Status StartFailure(int err, const std::string& interpreter) {
  const std::string detail = "cannot run " + interpreter + ": " + std::strerror(err);
  if (err == ENOMEM || err == EAGAIN) return base::Status(base::kOutOfMemory, detail);
  return base::Status(base::kIllegalFunctionCall, detail);
}

// True when the program's terminal is standard input and the program's
// process group has it in the foreground: then the command gets it.
bool OwnsTerminal() { return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Gives the terminal's foreground to `group`. SIGTTOU is blocked meanwhile:
// a background group may give the terminal away or take it back.
void SetForeground(pid_t group) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(STDIN_FILENO, group);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The command stopped (Ctrl+Z in the viewer): the user asked for the shell,
// so the program stops too, as a job of the shell that started it, with the
// terminal back in its own group. Once continued (fg) it hands the terminal
// to the command again and lets it go on. Without job control the command
// just goes on.
void StopWithChild(pid_t child, bool terminal_handed) {
  if (terminal_handed) SetForeground(getpgrp());
  StopForJobControl();
  if (terminal_handed) SetForeground(child);
  kill(-child, SIGCONT);
}

// Starts `interpreter -c -- command` (looked up in PATH when the name has no
// slash) in a process group of its own, which gets the terminal, and waits
// for it. Returns 0 once it has ended, else the errno of the failed start.
int SpawnAndWait(const std::string& interpreter, const std::string& command,
                 const CommandCleanup& cleanup, char* const* environment, int& exit_status) {
  ChildSignalBlock signals;

  // A signal that ends the program between the start and GuardChild would
  // leave the command running: hold them until the guard knows the child.
  sigset_t ending, before_start;
  sigemptyset(&ending);
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&ending, signal_number);
  sigprocmask(SIG_BLOCK, &ending, &before_start);

  posix_spawnattr_t attributes;
  if (int err = posix_spawnattr_init(&attributes); err != 0) {
    sigprocmask(SIG_SETMASK, &before_start, nullptr);
    return err;
  }
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &signals.saved_mask());
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const bool hand_terminal = OwnsTerminal();
  if (hand_terminal) posix_spawn_file_actions_addtcsetpgrp_np(&actions, STDIN_FILENO);

  std::string arg0 = interpreter;
  std::string dash_c = "-c";
  // The command is no option of the interpreter's, even when it starts with
  // a dash ("pelmora -- -x").
  std::string options_end = "--";
  std::string line = command;
  char* argv[] = {arg0.data(), dash_c.data(), options_end.data(), line.data(), nullptr};
  pid_t child = 0;
  const int err =
      posix_spawnp(&child, interpreter.c_str(), &actions, &attributes, argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    // The child may have taken the terminal's foreground before its exec
    // failed: the program must have it back, or its next read would stop it.
    if (hand_terminal) SetForeground(getpgrp());
    sigprocmask(SIG_SETMASK, &before_start, nullptr);
    return err;
  }
  GuardChild(child, cleanup);
  sigprocmask(SIG_SETMASK, &before_start, nullptr);

  int wait_status = 0;
  exit_status = 0;
  for (;;) {
    const pid_t r = waitpid(child, &wait_status, WUNTRACED);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      wait_status = 0;  // ECHILD: someone else reaped it; it has ended
      break;
    }
    if (!WIFSTOPPED(wait_status)) break;
    StopWithChild(child, hand_terminal);
  }
  ReleaseChild();
  if (hand_terminal) SetForeground(getpgrp());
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

std::vector<std::string> ShellCommandRunner::ChangedEnvironment(char* const* base,
                                                                const EnvironmentChanges& changes) {
  const auto changed = [&changes](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(changes.begin(), changes.end(),
                       [name](const EnvironmentChange& c) { return c.name == name; });
  };
  std::vector<std::string> entries;
  for (char* const* at = base; at != nullptr && *at != nullptr; ++at) {
    if (!changed(*at)) entries.emplace_back(*at);
  }
  for (const EnvironmentChange& change : changes) {
    if (change.value) entries.push_back(change.name + "=" + *change.value);
  }
  return entries;
}

base::Status ShellCommandRunner::Run(const std::string& command, const CommandCleanup& cleanup,
                                     const EnvironmentChanges& environment, int& exit_status) {
  const std::string interpreter = Interpreter();
  // Built before the terminal is handed over: the child gets its own copy,
  // and no other thread of the program sees a changed environment.
  std::vector<std::string> entries = ChangedEnvironment(environ, environment);
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  terminal_.Suspend();
  const int err = SpawnAndWait(interpreter, command, cleanup, envp.data(), exit_status);
  terminal_.Resume();
  if (err != 0) return StartFailure(err, interpreter);
  return base::Status::Ok();
}

}  // namespace platform
