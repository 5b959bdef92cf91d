#include "platform/signal_guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>

namespace platform {
namespace {

// The signals that end the program whatever it was started with: the ones
// a user or the system sends to stop it, and the faults.
constexpr int kAlwaysGuarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                  SIGBUS, SIGFPE,  SIGILL, SIGABRT};
// Every other signal whose default action ends the process (signal(7): the
// "Term" and "Core" ones; the real-time signals are added at Arm). These
// are guarded only while their action is still the default: one the
// program was started with ignored, or that a library or profiler took
// over, is left as it is.
constexpr int kEndingByDefault[] = {SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGPROF, SIGVTALRM, SIGXCPU,
                                    SIGXFSZ, SIGSYS,  SIGTRAP, SIGIO,   SIGPWR,  SIGSTKFLT};
// How long a child that holds the terminal gets to end on SIGTERM (and give
// the terminal back itself) before it is killed: 100 looks 10 ms apart.
constexpr int kChildGraceSteps = 100;
constexpr long kChildGraceStepNs = 10'000'000;

// Everything the handlers read is plain data set up beforehand.
volatile sig_atomic_t g_armed = 0;
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;
int g_input_fd = STDIN_FILENO;
int g_output_fd = STDOUT_FILENO;
struct termios g_saved_modes;
char g_reset[512];
volatile sig_atomic_t g_reset_length = 0;
bool g_job_control = true;
// What each guarded signal's action was before Arm, by signal number.
struct sigaction g_previous_fatal[_NSIG];
bool g_fatal_guarded[_NSIG];
struct sigaction g_previous_tstp;
struct sigaction g_previous_cont;
// A stack of its own for the handlers, so that an overflowed stack
// (SIGSEGV) still gives the terminal back.
alignas(16) char g_handler_stack[64 * 1024];
bool g_stack_installed = false;

// The wake pipe (read end, write end), made once, kept for the program's
// life.
int g_wake[2] = {-1, -1};
struct sigaction g_previous_winch;
bool g_winch_chained = false;

volatile sig_atomic_t g_child_group = 0;
char g_child_file[4096];
char g_child_directory[4096];

void CopyPath(char* into, size_t size, const std::string& path) {
  // A path that does not fit is left alone rather than cut to another name.
  if (path.size() >= size) {
    into[0] = '\0';
    return;
  }
  std::memcpy(into, path.c_str(), path.size() + 1);
}

void WriteAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

void Wake() {
  if (g_wake[1] < 0) return;
  const int saved_errno = errno;
  const char byte = 1;
  ssize_t ignored = write(g_wake[1], &byte, 1);  // a full pipe wakes as well
  (void)ignored;
  errno = saved_errno;
}

void GiveTerminalBack() {
  WriteAll(g_output_fd, g_reset, static_cast<size_t>(g_reset_length));
  tcsetattr(g_input_fd, TCSANOW, &g_saved_modes);
}

// Ends the child's process group (SIGTERM, then SIGKILL after the grace
// time), removes its file and directory and takes the terminal's foreground
// back. Signal-safe.
void EndChild() {
  const pid_t group = g_child_group;
  if (group <= 0) return;
  kill(-group, SIGTERM);
  kill(-group, SIGCONT);  // a stopped child must run to see it
  const struct timespec step = {0, kChildGraceStepNs};
  bool gone = false;
  for (int i = 0; i < kChildGraceSteps && !gone; ++i) {
    int status = 0;
    waitpid(group, &status, WNOHANG);  // the leader is ours to reap
    gone = kill(-group, 0) != 0;
    if (!gone) nanosleep(&step, nullptr);
  }
  if (!gone) {
    kill(-group, SIGKILL);
    int status = 0;
    waitpid(group, &status, 0);
  }
  if (g_child_file[0] != '\0') unlink(g_child_file);
  if (g_child_directory[0] != '\0') rmdir(g_child_directory);
  // SIGTTOU is blocked in the handler, so a background group may do this.
  tcsetpgrp(g_input_fd, getpgrp());
  g_child_group = 0;
}

void SetAction(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  sigaction(signal_number, &action, previous);
}

// Runs the default action of `signal_number` now: the handler is taken off,
// the signal raised and let through.
void RaiseDefault(int signal_number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void OnFatalSignal(int signal_number) {
  EndChild();
  if (g_armed) GiveTerminalBack();
  RaiseDefault(signal_number);
  // Only when the default action did not end the program.
  _exit(128 + signal_number);
}

void GuardFatalSignal(int signal_number) {
  SetAction(signal_number, OnFatalSignal, &g_previous_fatal[signal_number]);
  g_fatal_guarded[signal_number] = true;
}

void GuardIfDefault(int signal_number) {
  struct sigaction current = {};
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
    GuardFatalSignal(signal_number);
  }
}

void GuardFatalSignals() {
  for (int signal_number : kAlwaysGuarded) GuardFatalSignal(signal_number);
  for (int signal_number : kEndingByDefault) GuardIfDefault(signal_number);
  // SIGRTMIN is a call: the C library keeps the first few for itself.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    GuardIfDefault(signal_number);
  }
}

extern "C" void OnContinue(int) {
  g_continued = 1;
  Wake();
}

extern "C" void OnWindowChange(int signal_number) {
  g_resized = 1;
  Wake();
  if (g_previous_winch.sa_flags & SA_SIGINFO) {
    if (g_previous_winch.sa_sigaction != nullptr) {
      g_previous_winch.sa_sigaction(signal_number, nullptr, nullptr);
    }
    return;
  }
  const auto previous = g_previous_winch.sa_handler;
  if (previous != SIG_DFL && previous != SIG_IGN && previous != nullptr) previous(signal_number);
}

extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  // While a child holds the terminal, the stop is the child's to take: it
  // stops, and the runner then stops the program with the terminal back
  // (shell_runner.h), as for Ctrl+Z in the child.
  if (const pid_t child = g_child_group; child > 0) {
    kill(-child, SIGTSTP);
    errno = saved_errno;
    return;
  }
  if (g_armed) GiveTerminalBack();
  RaiseDefault(SIGTSTP);  // stops here until continued
  SetAction(SIGTSTP, OnStopSignal, nullptr);
  g_continued = 1;
  Wake();
  errno = saved_errno;
}

}  // namespace

void ArmSignalGuard(int input_fd, int output_fd, const struct termios& saved) {
  DisarmSignalGuard();
  g_input_fd = input_fd;
  g_output_fd = output_fd;
  g_saved_modes = saved;
  g_reset_length = 0;
  g_continued = 0;
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  DrainWake();
  if (!g_stack_installed) {
    stack_t stack = {};
    stack.ss_sp = g_handler_stack;
    stack.ss_size = sizeof g_handler_stack;
    g_stack_installed = sigaltstack(&stack, nullptr) == 0;
  }
  GuardFatalSignals();
  sigaction(SIGTSTP, nullptr, &g_previous_tstp);
  // Started with the stop signal ignored: there is no job control to stop for.
  g_job_control = g_previous_tstp.sa_handler != SIG_IGN;
  if (g_job_control) SetAction(SIGTSTP, OnStopSignal, nullptr);
  SetAction(SIGCONT, OnContinue, &g_previous_cont);
  g_armed = 1;
}

void SetTerminalReset(std::string_view reset) {
  g_reset_length = 0;
  const size_t length = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), length);
  g_reset_length = static_cast<sig_atomic_t>(length);
}

void DisarmSignalGuard() {
  if (!g_armed) return;
  g_armed = 0;
  for (int signal_number = 1; signal_number < _NSIG; ++signal_number) {
    if (!g_fatal_guarded[signal_number]) continue;
    sigaction(signal_number, &g_previous_fatal[signal_number], nullptr);
    g_fatal_guarded[signal_number] = false;
  }
  sigaction(SIGTSTP, &g_previous_tstp, nullptr);
  sigaction(SIGCONT, &g_previous_cont, nullptr);
  if (g_winch_chained) sigaction(SIGWINCH, &g_previous_winch, nullptr);
  g_winch_chained = false;
}

bool TakeContinued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

void ChainWindowChange() {
  if (!g_armed || g_winch_chained) return;
  struct sigaction action = {};
  action.sa_handler = OnWindowChange;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;  // no SA_RESTART: a blocked read must see it
  sigaction(SIGWINCH, &action, &g_previous_winch);
  g_winch_chained = true;
}

bool TakeResized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

int WakeFd() { return g_armed ? g_wake[0] : -1; }

void DrainWake() {
  if (g_wake[0] < 0) return;
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

bool StopForJobControl() {
  if (!g_job_control) return false;
  // The terminal is given back already: stop without the handler's reset.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  struct sigaction ours = {};
  sigaction(SIGTSTP, &plain, &ours);
  sigset_t only, previous;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, &previous);
  kill(0, SIGTSTP);  // returns once continued
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  return true;
}

void GuardChild(pid_t process_group, const CommandCleanup& cleanup) {
  // Blocked while the names change, so a handler never reads half of them.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  CopyPath(g_child_file, sizeof g_child_file, cleanup.file);
  CopyPath(g_child_directory, sizeof g_child_directory, cleanup.directory);
  g_child_group = process_group;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void ReleaseChild() {
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  g_child_group = 0;
  g_child_file[0] = '\0';
  g_child_directory[0] = '\0';
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
