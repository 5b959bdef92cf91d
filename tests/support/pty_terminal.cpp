#include "support/pty_terminal.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "base/text.h"

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// Indexed by PC colour number: the position of an entry is the number NearestPcColour returns, so
// the order is part of the result.
constexpr Rgb kVga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The emulator shows the 16 ANSI colours as the VGA does, so a program that
// only has 8 or 16 colours reads back in the PC colours it meant: ANSI 1 is
// red, which is PC colour 4.
constexpr int kAnsiToPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// xterm's colours for palette indexes 16..255: a 6x6x6 cube, then greys.
Rgb XtermPaletteColour(int index) {
  if (index < 16) return kVga[kAnsiToPc[index]];
  if (index < 232) {
    static constexpr uint8_t kRamp[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    // Index 208 gives i = 192, so the cube steps are 5, 2 and 0 and the colour is FF 87 00.
    const int i = index - 16;
    return {kRamp[i / 36], kRamp[(i / 6) % 6], kRamp[i % 6]};
  }
  // The ramp runs from 8 at index 232 to 238 at index 255, so the cast loses nothing.
  const auto grey = static_cast<uint8_t>(8 + 10 * (index - 232));
  return {grey, grey, grey};
}

// These equal entries 7 and 0 of kVga, so a cell with no colour set reads back as light grey on
// black.
constexpr Rgb kDefaultForeground = {0xAA, 0xAA, 0xAA};
constexpr Rgb kDefaultBackground = {0x00, 0x00, 0x00};

std::string Describe(const ExitStatus& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Rgb& rgb) {
  // Exactly '#', six hex digits and the terminating zero; an 8-bit channel cannot print wider than
  // two digits.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", rgb.red, rgb.green, rgb.blue);
  return os << buffer;
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& status) {
  if (status.exited) return os << "exit status " << status.code;
  return os << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

// The mask keeps the index inside the table: 17 gives colour 1.
Rgb VgaColour(int pc_colour) { return kVga[pc_colour & 15]; }

// Picks the smallest squared distance over red, green and blue. For 5F D7 FF, light cyan is 10² +
// 40² = 1700 away and light grey 14875, so the result is 11. The strict comparison leaves a tie
// with the lower number.
int NearestPcColour(Rgb rgb) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = rgb.red - kVga[i].red;
    const long dg = rgb.green - kVga[i].green;
    const long db = rgb.blue - kVga[i].blue;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// libvterm's C callbacks, forwarding to the terminal they belong to.
struct PtyCallbacks {
  // Writes input for the program. The master is non-blocking: a program that
  // stops reading must not hang the test, so a write that cannot go on
  // within the timeout is dropped and reported.
  static void Output(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    // One deadline covers the whole buffer, however many partial writes it takes.
    const auto deadline = Clock::now() + self->input_timeout_;
    while (length > 0) {
      const ssize_t n = write(self->master_, bytes, length);
      if (n >= 0) {
        bytes += n;
        length -= static_cast<size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      // EAGAIN means the pty's input queue is full, which is worth waiting out; other errors give
      // up at once. The bytes already written stay sent, and the count reported is what was left.
      if (errno != EAGAIN || Clock::now() >= deadline) {
        ADD_FAILURE() << "could not send " << length << " bytes to the program: "
                      << (errno == EAGAIN ? "it reads no input" : std::strerror(errno));
        return;
      }
      // Waits at most 10 ms for room. The result is not needed, since the next write finds out for
      // itself.
      struct pollfd pfd = {self->master_, POLLOUT, 0};
      poll(&pfd, 1, 10);
    }
  }
  static int TermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<PtyTerminal*>(user);
    // Just the alternate screen is recorded here; the cursor's visibility is followed separately
    // in TrackCursorVisibility.
    if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen_ = value->boolean != 0;
    return 1;
  }
};

// Prepares the arguments and environment, opens the pty, sets up the emulator, forks, and then
// blocks on a pipe until the exec has either happened or reported its errno. pid_ stays -1 until
// the fork has succeeded, so an earlier failure destroys `term` without signalling a process.
std::unique_ptr<PtyTerminal> PtyTerminal::Start(const PtyOptions& options, std::string* error) {
  auto fail = [&](std::string what) -> std::unique_ptr<PtyTerminal> {
    if (error) *error = std::move(what);
    return nullptr;
  };
  if (options.argv.empty()) return fail("no program given");

  // Everything the child needs is made before the fork: after it, the child
  // only calls what is safe there.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Splits at the first '=', so a value may hold more of them: "A=b=c" is A with the value
    // "b=c".
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The defaults go in before options.env is applied, so a caller can override them. LINES and
  // COLUMNS would make a curses program ignore the real window size.
  env["TERM"] = "xterm-256color";
  env.erase("LINES");
  env.erase("COLUMNS");
  env.erase("COMSPEC");
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  // The pointers are taken once env_strings is complete, because growing the vector could move the
  // strings. exec needs the null entry at the end.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = options.argv;
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::unique_ptr<PtyTerminal> term(new PtyTerminal());
  term->rows_ = options.rows;
  term->columns_ = options.columns;
  term->input_timeout_ = options.input_timeout;

  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // The size is given at creation, so the program finds the right window from its first query.
  if (openpty(&term->master_, &term->slave_, nullptr, nullptr, &size) != 0) {
    return fail(std::string("openpty: ") + std::strerror(errno));
  }
  // Close-on-exec keeps these two descriptors out of the program, which gets the terminal as its
  // standard streams alone.
  fcntl(term->master_, F_SETFD, FD_CLOEXEC);
  // Output relies on a full queue giving EAGAIN instead of blocking, as its timeout is checked
  // between writes.
  fcntl(term->master_, F_SETFL, fcntl(term->master_, F_GETFL) | O_NONBLOCK);
  fcntl(term->slave_, F_SETFD, FD_CLOEXEC);

  // The child reports a failed chdir or exec through this pipe; a successful
  // exec closes it unwritten.
  int report[2];
  // Close-on-exec is what turns a successful exec into an end of file on the reading side.
  if (pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));

  term->vterm_ = vterm_new(options.rows, options.columns);
  vterm_set_utf8(term->vterm_, 1);
  // The callback receives both encoded keys and replies to terminal queries. The raw pointer stays
  // good when the unique_ptr is returned, since the object itself does not move.
  vterm_output_set_callback(term->vterm_, &PtyCallbacks::Output, term.get());
  term->screen_ = vterm_obtain_screen(term->vterm_);
  static const VTermScreenCallbacks kScreenCallbacks = {
      nullptr, nullptr, nullptr, &PtyCallbacks::TermProp, nullptr, nullptr, nullptr, nullptr};
  vterm_screen_set_callbacks(term->screen_, &kScreenCallbacks, term.get());
  // Gives the screen layer a second buffer, so that leaving the alternate screen brings the normal
  // contents back.
  vterm_screen_enable_altscreen(term->screen_, 1);
  vterm_screen_reset(term->screen_, 1);

  // With job control the stand-in shell reports the program's pid here.
  int program_report[2];
  if (pipe2(program_report, O_CLOEXEC) != 0) {
    return fail(std::string("pipe: ") + std::strerror(errno));
  }

  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  const bool job_control = options.job_control;
  const bool as_nobody = options.as_nobody_when_root && geteuid() == 0;
  const pid_t pid = fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(report[0]);
    close(program_report[0]);
    // login_tty makes the slave the controlling terminal and stdin/out/err.
    const int slave = dup(term->slave_);
    if (slave < 0 || login_tty(slave) != 0) _exit(126);
    // A blocked signal mask and ignored signals both outlive exec. Without this reset the program
    // would inherit whatever the test runner had set, and might not react to Ctrl+C or a resize.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGCHLD, SIGTSTP, SIGTTIN,
                    SIGTTOU, SIGCONT}) {
      signal(sig, SIG_DFL);
    }
    // A program under test that ends by a signal writes no core file.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (job_control) {
      const pid_t program = fork();
      if (program < 0) _exit(126);
      if (program > 0) {
        // The stand-in shell: the job in its own group, in the foreground.
        setpgid(program, program);
        close(report[1]);
        ssize_t ignored = write(program_report[1], &program, sizeof program);
        (void)ignored;
        close(program_report[1]);
        int status = 0;
        for (;;) {
          // WUNTRACED makes waitpid return for a stop as well as for an end; a stop falls through
          // both tests below and the loop waits again.
          const pid_t r = waitpid(program, &status, WUNTRACED);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) _exit(126);
          if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
          // Dies by the same signal as the program, so that Reap sees the program's own way of
          // ending. The exit with 128 plus the number is reached only if raise returns.
          if (WIFSIGNALED(status)) {
            signal(WTERMSIG(status), SIG_DFL);
            raise(WTERMSIG(status));
            _exit(128 + WTERMSIG(status));
          }
          // Stopped: a shell would prompt; this one waits for Continue.
        }
      }
      // Parent and child both set the group, so it exists whichever of them runs first; the
      // tcsetpgrp below needs it.
      setpgid(0, 0);
      // The new group is still in the background, where tcsetpgrp raises SIGTTOU and would stop
      // the process. The signal is blocked for that one call and the empty mask is then put back.
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, nullptr);
      tcsetpgrp(STDIN_FILENO, getpid());
      sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    close(program_report[1]);
    int err = 0;
    constexpr gid_t kNobody = 65534;
    // The order matters: once setuid has given up root, the groups can no longer be changed. The
    // chdir comes afterwards, so the directory must be open to nobody too.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      err = errno;
    } else if (cwd && chdir(cwd) != 0) {
      err = errno;
    } else {
      // Returns only on failure. A bare name is looked up on the test's own PATH, not on one set
      // through options.env.
      execvpe(argv[0], argv.data(), envp.data());
      err = errno;
    }
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // The parent must drop its writing ends, or the reads below would never see an end of file.
  close(report[1]);
  close(program_report[1]);
  term->pid_ = pid;
  term->program_pid_ = pid;
  if (job_control) {
    pid_t program = -1;
    ssize_t got;
    do {
      got = read(program_report[0], &program, sizeof program);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof program)) term->program_pid_ = program;
  }
  close(program_report[0]);
  int child_error = 0;
  ssize_t n;
  do {
    n = read(report[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  // A whole int is the errno of a failed step; zero bytes mean the exec closed the pipe. Reaping
  // here stores the exit status, so the destructor sends no signals to a pid that is gone.
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    term->Reap(true);
    return fail("cannot start " + options.argv[0] + (cwd ? " in " + options.cwd : std::string()) +
                ": " + std::strerror(child_error));
  }
  return term;
}

PtyTerminal::~PtyTerminal() {
  // After the process has been reaped its pid may belong to another one, so a stored status rules
  // out the kills.
  if (pid_ > 0 && !exit_status_) {
    // The program, and anything it started in its own process group.
    kill(-program_pid_, SIGKILL);
    kill(program_pid_, SIGKILL);
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vterm_) vterm_free(vterm_);
}

void PtyTerminal::Send(std::string_view bytes) {
  PtyCallbacks::Output(bytes.data(), bytes.size(), this);
}

// Cursor and function keys are encoded by libvterm, which passes the bytes to Output. It knows the
// keypad mode from output already read, so a mode change not yet pumped does not affect the key.
void PtyTerminal::SendKey(Key key) {
  switch (key) {
    case Key::kUp:
      vterm_keyboard_key(vterm_, VTERM_KEY_UP, VTERM_MOD_NONE);
      break;
    case Key::kDown:
      vterm_keyboard_key(vterm_, VTERM_KEY_DOWN, VTERM_MOD_NONE);
      break;
    case Key::kLeft:
      vterm_keyboard_key(vterm_, VTERM_KEY_LEFT, VTERM_MOD_NONE);
      break;
    case Key::kRight:
      vterm_keyboard_key(vterm_, VTERM_KEY_RIGHT, VTERM_MOD_NONE);
      break;
    case Key::kHome:
      vterm_keyboard_key(vterm_, VTERM_KEY_HOME, VTERM_MOD_NONE);
      break;
    case Key::kEnd:
      vterm_keyboard_key(vterm_, VTERM_KEY_END, VTERM_MOD_NONE);
      break;
    case Key::kPageUp:
      vterm_keyboard_key(vterm_, VTERM_KEY_PAGEUP, VTERM_MOD_NONE);
      break;
    case Key::kPageDown:
      vterm_keyboard_key(vterm_, VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE);
      break;
    case Key::kInsert:
      vterm_keyboard_key(vterm_, VTERM_KEY_INS, VTERM_MOD_NONE);
      break;
    case Key::kDelete:
      vterm_keyboard_key(vterm_, VTERM_KEY_DEL, VTERM_MOD_NONE);
      break;
    case Key::kF1:
    case Key::kF2:
    case Key::kF3:
    case Key::kF4:
    case Key::kF5:
    case Key::kF6:
    case Key::kF7:
    case Key::kF8:
    case Key::kF9:
    case Key::kF10: {
      // Counts from kF1, so kF3 gives 1 + 2 = 3; the ten enumerators must stay consecutive and in
      // order.
      const int n = 1 + static_cast<int>(key) - static_cast<int>(Key::kF1);
      vterm_keyboard_key(vterm_, static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)), VTERM_MOD_NONE);
      break;
    }
    case Key::kEscape:
      Send("\x1b");
      // The program tells ESC from the start of a key sequence by the pause
      // after it: keep the next key from following too closely.
      Pump(kEscapePause);
      break;
    case Key::kReturn:
      // Enter is a carriage return; the line discipline makes it a line feed if the program left
      // that translation on.
      Send("\r");
      break;
    case Key::kTab:
      Send("\t");
      break;
    case Key::kBackspace:
      Send("\x7f");
      break;
  }
}

// False means that no output arrived, whether through a timeout, an interruption or the end of the
// stream. Callers ask Running to tell a quiet program from one that has ended.
bool PtyTerminal::ReadOnce(milliseconds wait) {
  if (master_eof_) return false;
  struct pollfd pfd = {master_, POLLIN, 0};
  const int ready = poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  char buffer[65536];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  // The harness holds slave_ open, so the program's exit does not by itself end the stream. An end
  // or a hard error is remembered, and later calls return at once.
  if (n <= 0) {
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    master_eof_ = true;
    return false;
  }
  // Replies to queries and changes of the alternate screen happen inside this call, through the
  // callbacks.
  vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
  TrackCursorVisibility(std::string_view(buffer, static_cast<size_t>(n)));
  return true;
}

// libvterm brings the cursor's visibility back with a restored cursor (as
// when the alternate screen is left); xterm does not, and it is xterm the
// program meets. So visibility follows the show and hide sequences alone.
void PtyTerminal::TrackCursorVisibility(std::string_view output) {
  static constexpr std::string_view kShow = "\x1b[?25h";
  static constexpr std::string_view kHide = "\x1b[?25l";
  // A sequence may be split across two reads: keep the tail of the last one.
  const std::string text = cursor_scan_tail_ + std::string(output);
  // The later of the last show and the last hide decides; output with neither leaves the flag as
  // it was.
  const size_t show = text.rfind(kShow);
  const size_t hide = text.rfind(kHide);
  if (show != std::string::npos && (hide == std::string::npos || show > hide)) {
    cursor_visible_ = true;
  } else if (hide != std::string::npos) {
    cursor_visible_ = false;
  }
  // Keeps up to five bytes, one less than a sequence: a hide split as ESC[?2 and 5l is found on
  // the second read, while a complete sequence cannot be carried over and counted again.
  cursor_scan_tail_ = text.substr(text.size() - std::min(text.size(), kShow.size() - 1));
}

// Stores the status once; later calls return straight away, as a reaped pid must not be waited for
// again. Without `block`, a program still running makes waitpid return 0 and nothing is stored.
void PtyTerminal::Reap(bool block) {
  if (pid_ <= 0 || exit_status_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  exit_status_ = s;
}

bool PtyTerminal::Running() {
  Reap(false);
  return !exit_status_;
}

void PtyTerminal::Pump(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    // Waits in slices of at most 10 ms, so an exit is noticed soon even in a long pump.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (ReadOnce(std::min(left, milliseconds{10}))) continue;
    // Output written just before the exit is still in the pty, so it is drained before returning.
    if (!Running()) {
      while (ReadOnce(milliseconds{0})) {
      }
      return;
    }
  }
}

::testing::AssertionResult PtyTerminal::WaitFor(const std::function<bool()>& done,
                                                std::string_view what, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so a condition that already holds succeeds even with a zero
    // timeout, and the last piece of output read is still taken into account.
    if (done()) return ::testing::AssertionSuccess();
    if (Clock::now() >= deadline) break;
    if (ReadOnce(milliseconds{10})) continue;
    if (!Running()) {
      // Whatever it wrote last is in the buffer still.
      while (ReadOnce(milliseconds{0})) {
      }
      if (done()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "waiting for " << what << ": the program ended ("
                                           << Describe(*exit_status_) << ")\n"
                                           << Dump();
    }
  }
  return ::testing::AssertionFailure()
         << "waiting for " << what << ": timed out after " << timeout.count() << " ms\n"
         << Dump();
}

::testing::AssertionResult PtyTerminal::WaitForText(std::string_view text, milliseconds timeout) {
  // Rows are joined with line feeds, so text that wraps from one row to the next is not found.
  return WaitFor([&] { return ScreenText().find(text) != std::string::npos; },
                 "\"" + std::string(text) + "\" on the screen", timeout);
}

::testing::AssertionResult PtyTerminal::WaitForRowText(int row, std::string_view text,
                                                       milliseconds timeout) {
  return WaitFor([&] { return RowText(row).find(text) != std::string::npos; },
                 "\"" + std::string(text) + "\" on row " + std::to_string(row), timeout);
}

void PtyTerminal::Settle(milliseconds quiet, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The quiet time starts at the call, so a screen that is already still costs the full `quiet`
  // wait. Reaching the timeout is not reported.
  auto last_output = Clock::now();
  while (Clock::now() < deadline && Clock::now() - last_output < quiet) {
    if (ReadOnce(milliseconds{10})) {
      last_output = Clock::now();
    } else if (!Running()) {
      while (ReadOnce(milliseconds{0})) {
      }
      return;
    }
  }
}

CellInfo PtyTerminal::Cell(int row, int column) const {
  CellInfo info;
  // A position off the screen gives a default cell, whose glyph is empty rather than a blank.
  if (row < 1 || row > rows_ || column < 1 || column > columns_) return info;
  VTermScreenCell cell;
  std::memset(&cell, 0, sizeof cell);
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  // Zero marks an empty cell and -1 the right half of a wide glyph; both read as a blank. Further
  // entries are combining marks and join the same glyph.
  if (cell.chars[0] != 0 && cell.chars[0] != static_cast<uint32_t>(-1)) {
    info.code_point = cell.chars[0];
    info.glyph.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
      info.glyph += base::EncodeUtf8(cell.chars[i]);
    }
  } else {
    info.glyph = " ";
  }
  info.bold = cell.attrs.bold;
  info.blink = cell.attrs.blink;
  info.reverse = cell.attrs.reverse;

  auto resolve = [](const VTermColor& c, bool foreground, int* index, bool* is_default) {
    *is_default = foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c);
    // The default is tested first because libvterm marks it with a flag on top of an indexed or
    // RGB colour.
    if (*is_default) {
      *index = -1;
      return foreground ? kDefaultForeground : kDefaultBackground;
    }
    if (VTERM_COLOR_IS_INDEXED(&c)) {
      *index = c.indexed.idx;
      return XtermPaletteColour(c.indexed.idx);
    }
    *index = -1;
    return Rgb{c.rgb.red, c.rgb.green, c.rgb.blue};
  };
  info.fg = resolve(cell.fg, true, &info.fg_index, &info.fg_default);
  info.bg = resolve(cell.bg, false, &info.bg_index, &info.bg_default);
  // Bold turns index 1 into 9, which shows as PC colour 12. This comes before the reverse swap,
  // because bold brightens the colour the program set as foreground, wherever it ends up.
  if (info.bold && info.fg_index >= 0 && info.fg_index < 8) {
    info.fg_index += 8;
    info.fg = XtermPaletteColour(info.fg_index);
  }
  if (info.reverse) {
    std::swap(info.fg, info.bg);
    std::swap(info.fg_index, info.bg_index);
    std::swap(info.fg_default, info.bg_default);
  }
  return info;
}

std::string PtyTerminal::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell;
    std::memset(&cell, 0, sizeof cell);
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
    text += Cell(row, column).glyph;
  }
  return text;
}

std::string PtyTerminal::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + "\n";
  return text;
}

int PtyTerminal::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.row + 1;
}

int PtyTerminal::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return pos.col + 1;
}

std::string PtyTerminal::Dump() const {
  std::ostringstream os;
  os << "screen " << rows_ << "x" << columns_ << ", cursor at row " << CursorRow() << " column "
     << CursorColumn() << (cursor_visible_ ? " (shown)" : " (hidden)") << "\n";
  for (int row = 1; row <= rows_; ++row) {
    char label[16];
    std::snprintf(label, sizeof label, "%2d |", row);
    os << label << RowText(row) << "|";
    // Colour runs as PC colours: "1-80 0/11" is columns 1 to 80, black on
    // light cyan.
    int start = 1;
    // Runs one column past the edge so that the last run is closed too: on an untouched row of 80
    // columns, column 81 prints "1-80:7/0". The && keeps that extra column from being read.
    for (int column = 2; column <= columns_ + 1; ++column) {
      const CellInfo a = Cell(row, start);
      const bool same = column <= columns_ && [&] {
        const CellInfo b = Cell(row, column);
        return a.fg_pc() == b.fg_pc() && a.bg_pc() == b.bg_pc();
      }();
      if (same) continue;
      os << " " << start << "-" << column - 1 << ":" << a.fg_pc() << "/" << a.bg_pc();
      start = column;
    }
    os << "\n";
  }
  return os.str();
}

void PtyTerminal::Resize(int rows, int columns) {
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // Setting the size the pty already has sends no signal.
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends the program SIGWINCH
  // Cell and RowText take their limits from these, so they must change together with the
  // emulator's size.
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
}

void PtyTerminal::Signal(int signal) {
  // Goes to the one process, whereas Continue reaches its whole group.
  if (program_pid_ > 0 && !exit_status_) kill(program_pid_, signal);
}

void PtyTerminal::Continue() {
  if (program_pid_ > 0 && !exit_status_) kill(-program_pid_, SIGCONT);
}

bool PtyTerminal::Stopped() const {
  const std::optional<std::string> stat =
      ReadFile("/proc/" + std::to_string(program_pid_) + "/stat");
  // With no /proc entry the process is gone, which counts as not stopped.
  if (!stat) return false;
  // pid (name) state ...: the name may hold blanks and parentheses.
  const size_t close = stat->rfind(')');
  // In "12 (a) b) T 1" the last ')' ends the name, and the state letter stands two places after
  // it.
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'T';
}

::testing::AssertionResult PtyTerminal::WaitForStop(milliseconds timeout) {
  return WaitFor([&] { return Stopped(); }, "the program to stop", timeout);
}

std::optional<ExitStatus> PtyTerminal::WaitForExit(milliseconds timeout) {
  // Reading while waiting is necessary: a program blocked on a full pty would never get to its
  // exit. The drain afterwards completes the final screen.
  const auto deadline = Clock::now() + timeout;
  while (Running() && Clock::now() < deadline) ReadOnce(milliseconds{10});
  if (exit_status_) {
    while (ReadOnce(milliseconds{0})) {
    }
  }
  return exit_status_;
}

int PtyTerminal::UnreadInput() const {
  int unread = 0;
  if (ioctl(slave_, FIONREAD, &unread) != 0) return -1;
  return unread;
}

struct termios PtyTerminal::Termios() const {
  // Stays zeroed if the modes cannot be read.
  struct termios modes = {};
  tcgetattr(slave_, &modes);
  return modes;
}

std::string BinDir() {
  // An empty variable counts as unset. The fallback is the directory that holds the running
  // executable, or a relative "bin" if its link cannot be read.
  if (const char* dir = std::getenv("PELMORA_BIN_DIR"); dir && *dir) return dir;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("bin") : self.parent_path().string();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pelmora-e2e-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards. If it fails,
  // the constructor throws and no destructor runs, so nothing is removed.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code form does not throw for a file that cannot be removed, as an exception leaving
  // a destructor would end the test run.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes, bool executable) {
  {
    // The inner block closes the file before the permissions change and before a caller can run
    // it; Linux refuses to execute a file that is still open for writing.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (executable) {
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
  }
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // Looks at the link itself, so a symbolic link with a missing target counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace testing_support
