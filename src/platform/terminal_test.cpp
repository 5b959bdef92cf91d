// The terminal against a real pseudo-terminal: each test forks a child whose
// standard input and output are the pty, runs the Terminal there and reports
// through a pipe; the parent plays the user at the other end. Every wait has
// a deadline and a child that overstays is killed.
#include "platform/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/display.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PtyChild {
 public:
  // Forks a child on a new pty of `rows` x `columns` with TERM=`term`; the
  // child runs `body` and exits with its result. `body` may Report() text.
  PtyChild(const char* term, int rows, int columns, const std::function<int(PtyChild&)>& body) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(fds[0]);
      report_fd_ = fds[1];
      setenv("TERM", term, 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("ESCDELAY");
      _exit(body(*this));
    }
    close(fds[1]);
    report_fd_ = fds[0];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(report_fd_, F_SETFL, O_NONBLOCK);
  }
  ~PtyChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    close(report_fd_);
  }

  // Child side: sends `text` to the parent.
  void Report(const std::string& text) {
    ssize_t ignored = write(report_fd_, text.data(), text.size());
    (void)ignored;
  }

  // Parent side: reads what the child's terminal shows until `needle` has
  // appeared (or the deadline passes); returns whether it did. The deadline
  // is for a machine loaded to its limit: a wait ends as soon as it can.
  bool ReadScreenUntil(const std::string& needle, milliseconds deadline = milliseconds(30000)) {
    return ReadUntil(master_, screen_, needle, deadline);
  }
  bool ReadReportUntil(const std::string& needle, milliseconds deadline = milliseconds(30000)) {
    return ReadUntil(report_fd_, report_, needle, deadline);
  }
  // Reads the screen output for `duration`, whatever comes.
  void ReadScreenFor(milliseconds duration) { ReadUntil(master_, screen_, "\xff\xfe", duration); }

  void Type(const std::string& bytes) {
    ssize_t ignored = write(master_, bytes.data(), bytes.size());
    (void)ignored;
  }
  void Resize(int rows, int columns) {
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
  }
  struct termios Modes() const {
    struct termios modes = {};
    tcgetattr(master_, &modes);
    return modes;
  }
  void Signal(int signal_number) { kill(pid_, signal_number); }

  // Waits for the child to end; its wait status, or -1 when it overstayed.
  int Wait(milliseconds deadline = milliseconds(30000)) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      ReadScreenFor(milliseconds(10));  // keep the pty from filling up
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        ReadUntil(report_fd_, report_, "\xff\xfe", milliseconds(0));
        return status;
      }
    }
    return -1;
  }

  const std::string& screen() const { return screen_; }
  const std::string& report() const { return report_; }

 private:
  static bool ReadUntil(int fd, std::string& into, const std::string& needle,
                        milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    for (;;) {
      if (into.find(needle) != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (left < 0) return false;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) {
        into.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Hung up: nothing more will come.
        return into.find(needle) != std::string::npos;
      }
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_fd_ = -1;
  bool exited_ = false;
  std::string screen_;
  std::string report_;
};

int ExitCode(int wait_status) {
  if (wait_status == -1) return -1;
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 1000 + WTERMSIG(wait_status);
}

std::string Hex(const std::string& key) {
  std::string out;
  char buffer[4];
  for (unsigned char c : key) {
    std::snprintf(buffer, sizeof buffer, "%02X", c);
    out += buffer;
  }
  return out;
}

// A child that dies of a signal on purpose writes no core file.
void NoCoreFile() {
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

Frame TextFrame(const std::string& first_row) {
  Frame frame;
  frame.bright_backgrounds = true;
  for (auto& cell : frame.cells) cell = Cell{' ', 0xB0};
  for (size_t i = 0; i < first_row.size() && i < kColumns; ++i) {
    frame.at(1, static_cast<int>(i) + 1) = Cell{static_cast<uint8_t>(first_row[i]), 0xCA};
  }
  return frame;
}

TEST(Terminal, StartOffATerminalIsAClearError) {
  const int saved_stdin = dup(STDIN_FILENO);
  const int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  dup2(null_fd, STDIN_FILENO);
  Terminal terminal;
  const base::Status status = terminal.Start();
  dup2(saved_stdin, STDIN_FILENO);
  close(saved_stdin);
  close(null_fd);
  EXPECT_EQ(status.code(), base::kDeviceIoError);
  EXPECT_NE(status.Message().find("must be a terminal"), std::string::npos) << status;
  EXPECT_FALSE(terminal.started());
  EXPECT_EQ(terminal.PollKey(), "");
}

TEST(Terminal, UnusableTerminalTypeIsAClearErrorAndChangesNothing) {
  struct Case {
    const char* term;
    const char* message;
  };
  const Case cases[] = {
      {"no-such-terminal-type",
       "Device I/O error (unknown terminal type \"no-such-terminal-type\"; set TERM to your "
       "terminal's type)"},
      {"dumb",
       "Device I/O error (terminal type \"dumb\" cannot move the cursor; set TERM to your "
       "terminal's type)"},
  };
  for (const Case& c : cases) {
    PtyChild child(c.term, 25, 80, [](PtyChild& self) {
      struct termios before = {};
      tcgetattr(STDIN_FILENO, &before);
      Terminal terminal;
      const base::Status status = terminal.Start();
      self.Report(status.Message());
      struct termios after = {};
      tcgetattr(STDIN_FILENO, &after);
      if (terminal.started()) return 4;
      return (before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag) ? 0 : 3;
    });
    EXPECT_EQ(ExitCode(child.Wait()), 0) << c.term;
    EXPECT_EQ(child.report(), c.message);
  }
}

// Every byte is drawn as its glyph: the pty must never receive the bytes
// 0..31 themselves (beyond what terminal control needs) and must receive the
// arrows for 24 and 25.
TEST(Terminal, PresentSendsGlyphsAndStopGivesTheModesBack) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    struct termios before = {};
    tcgetattr(STDIN_FILENO, &before);
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    Frame frame = TextFrame("");
    for (int b = 0; b < 256; ++b) {
      frame.at(3 + b / 64, 1 + b % 64) = Cell{static_cast<uint8_t>(b), 0x1F};
    }
    frame.at(10, 1) = Cell{'#', 0x1F};  // the end of the drawing
    terminal.Present(frame);
    self.Report("drawn\n");
    terminal.WaitKey();
    terminal.Stop();
    struct termios after = {};
    tcgetattr(STDIN_FILENO, &after);
    return (before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag &&
            before.c_oflag == after.c_oflag)
               ? 0
               : 3;
  });
  ASSERT_TRUE(child.ReadReportUntil("drawn"));
  child.ReadScreenFor(milliseconds(100));
  child.Type("x");
  EXPECT_EQ(ExitCode(child.Wait()), 0) << "terminal modes not given back";

  const std::string& out = child.screen();
  for (const char* glyph : {"\u263A", "\u2191", "\u2193", "\u2302", "\u2502", "\u00DF", "\u25A0"}) {
    EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
  }
  for (unsigned char c : out) {
    const bool control_needed = c == 0x1B || c == '\r' || c == '\n' || c == '\b' || c == '\t';
    if (c < 0x20 && !control_needed) ADD_FAILURE() << "raw control byte " << int{c} << " sent";
  }
  // Leaving: cursor shown again and the normal screen back.
  EXPECT_NE(out.rfind("\x1b[?25h"), std::string::npos);
  EXPECT_NE(out.rfind("\x1b[?1049l"), std::string::npos);
}

TEST(Terminal, KeysArriveAsProgramCodes) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("keys"));
    self.Report("ready\n");
    std::string keys;
    for (int i = 0; i < 16; ++i) {
      keys += Hex(terminal.WaitKey()) + " ";
      if (i == 1) terminal.AssignF1();
    }
    terminal.Stop();
    self.Report(keys);
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  // Up and F1 as xterm sends them in keypad mode, F1 again after AssignF1,
  // then DEL, Enter and an e with an acute accent in UTF-8; then keys in
  // forms other terminals send (Up in normal cursor mode, Home, End, F10);
  // Ctrl+Up, which has no code, is read whole as the one key without a
  // code, and so are Alt+x and Alt+e acute (ESC and the key in one read);
  // LF is itself, not Enter;
  // Ctrl+H is Backspace; a lone ESC is ESC.
  for (const char* bytes :
       {"\x1bOA", "\x1bOP", "\x1bOP", "\x7f", "\r", "\xc3\xa9", "\x1b[A", "\x1b[1~", "\x1b[F",
        "\x1b[21~", "\x1b[1;5A", "\x1bx", "\x1b\xc3\xa9", "\n", "\b", "\x1b"}) {
    child.Type(bytes);
    child.ReadScreenFor(milliseconds(60));
  }
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.report(),
            "ready\n0048 003B 01 08 0D 82 0048 0047 004F 0044 00FF 00FF 00FF 0A 08 1B ");
}

// Curses' keypad mode puts xterm's keypad into application mode, where each
// key sends SS3 and a letter; with Num Lock on they are the digits a number
// is typed with, whatever the terminal type calls a few of them.
TEST(Terminal, KeypadInApplicationModeTypesItsCharacters) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("keypad"));
    self.Report("ready\n");
    std::string keys;
    for (int i = 0; i < 8; ++i) keys += Hex(terminal.WaitKey()) + " ";
    terminal.Stop();
    self.Report(keys);
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  // 7 (named the upper-left corner key), 1, 0, 5, 8, "+", "." and Enter.
  for (const char* bytes :
       {"\x1bOw", "\x1bOq", "\x1bOp", "\x1bOu", "\x1bOx", "\x1bOk", "\x1bOn", "\x1bOM"}) {
    child.Type(bytes);
    child.ReadScreenFor(milliseconds(60));
  }
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.report(), "ready\n37 31 30 35 38 2B 2E 0D ");
}

TEST(Terminal, EscapeArrivesAtOnce) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("esc"));
    self.Report("ready\n");
    for (int i = 0; i < 2; ++i) self.Report(Hex(terminal.WaitKey()) + "\n");
    terminal.Stop();
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  // A plain key first: its round trip is what this machine's load costs
  // any key, so the ESC is measured against it, not against the clock.
  auto typed = Clock::now();
  child.Type("x");
  ASSERT_TRUE(child.ReadReportUntil("78\n")) << child.report();
  const auto plain = Clock::now() - typed;
  typed = Clock::now();
  child.Type("\x1b");
  ASSERT_TRUE(child.ReadReportUntil("1B\n")) << child.report();
  // The default wait of a curses program would add a whole second.
  EXPECT_LT(Clock::now() - typed, plain + milliseconds(700));
  EXPECT_EQ(ExitCode(child.Wait()), 0);
}

TEST(Terminal, TooSmallShowsANoticeUntilEnlarged) {
  PtyChild child("xterm-256color", 24, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("BANNER-ROW"));
    self.Report("ready\n");
    const std::string key = terminal.WaitKey();
    terminal.Stop();
    self.Report(Hex(key));
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  ASSERT_TRUE(child.ReadScreenUntil("Please enlarge it.")) << child.screen();
  EXPECT_NE(child.screen().find("Pelmora needs a terminal of at least 80 columns by 25 rows; "
                                "this one is 80x24."),
            std::string::npos);
  EXPECT_EQ(child.screen().find("BANNER-ROW"), std::string::npos);
  child.Type("a");  // typed blind: dropped
  child.ReadScreenFor(milliseconds(100));
  child.Resize(25, 80);
  EXPECT_TRUE(child.ReadScreenUntil("BANNER-ROW")) << "no repaint once large enough";
  child.Type("b");
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.report(), "ready\n62");
}

TEST(Terminal, QueuedTonesRingInTurnWhileWaitingForAKey) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("tones"));
    self.Report("ready\n");
    terminal.Tone(2600, 4);
    terminal.Tone(1300, 4);
    terminal.Tone(800, 4);
    terminal.WaitKey();
    terminal.Stop();
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  auto bells = [&] { return std::count(child.screen().begin(), child.screen().end(), '\a'); };
  // Three tones of four ticks (220 ms) each: the first rings at once, the
  // others each when the one before has ended, not all together. The margins
  // leave room for this side being scheduled late on a loaded machine.
  ASSERT_TRUE(child.ReadScreenUntil("\a"));
  const auto first = Clock::now();
  EXPECT_EQ(bells(), 1);
  while (bells() < 3 && Clock::now() - first < milliseconds(30000)) {
    child.ReadScreenFor(milliseconds(5));
  }
  const auto third = Clock::now();
  EXPECT_EQ(bells(), 3);
  EXPECT_GE(third - first, milliseconds(200));
  child.Type("x");
  EXPECT_EQ(ExitCode(child.Wait()), 0);
}

// Every signal that ends the program gives the terminal back first, then
// ends it by that signal (its default action: a core dump where one is set
// up, none here).
TEST(Terminal, FatalSignalsGiveTheTerminalBackThenTakeTheirDefaultAction) {
  for (int signal_number :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(signal_number));
    PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
      NoCoreFile();
      Terminal terminal;
      if (!terminal.Start().ok()) return 2;
      terminal.Present(TextFrame("signals"));
      self.Report("ready\n");
      terminal.WaitKey();
      return 0;
    });
    ASSERT_TRUE(child.ReadReportUntil("ready"));
    child.ReadScreenFor(milliseconds(50));
    const struct termios in_curses = child.Modes();
    EXPECT_EQ(in_curses.c_lflag & (ICANON | ECHO), 0u);
    child.Signal(signal_number);
    EXPECT_EQ(ExitCode(child.Wait()), 1000 + signal_number);
    const struct termios after = child.Modes();
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_NE(child.screen().rfind("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(child.screen().rfind("\x1b[?25h"), std::string::npos);
  }
}

// A fault in the program itself (not a signal sent from outside) is caught
// the same way.
TEST(Terminal, ACrashGivesTheTerminalBack) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    NoCoreFile();
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("crash"));
    self.Report("ready\n");
    // A page that may not be read: a real fault, which no sanitizer turns
    // into a report of its own first.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 3;
    return static_cast<int>(*static_cast<volatile char*>(page));
  });
  ASSERT_TRUE(child.ReadReportUntil("ready"));
  EXPECT_EQ(ExitCode(child.Wait()), 1000 + SIGSEGV);
  EXPECT_EQ(child.Modes().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
  EXPECT_NE(child.screen().rfind("\x1b[?1049l"), std::string::npos);
}

TEST(Terminal, RestoreTerminalStopsTheRunningOne) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild&) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    RestoreTerminal();
    RestoreTerminal();  // a second time is harmless
    return terminal.started() ? 3 : 0;
  });
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_NE(child.screen().rfind("\x1b[?1049l"), std::string::npos);
}

TEST(Terminal, SuspendAndResumeHandTheTerminalOverAndRepaint) {
  PtyChild child("xterm-256color", 25, 80, [](PtyChild& self) {
    Terminal terminal;
    if (!terminal.Start().ok()) return 2;
    terminal.Present(TextFrame("FIRST-PAINT"));
    terminal.Suspend();
    struct termios lent = {};
    tcgetattr(STDIN_FILENO, &lent);
    self.Report((lent.c_lflag & ICANON) ? "lent-canonical\n" : "lent-raw\n");
    terminal.Resume();
    self.Report("resumed\n");
    const std::string key = terminal.WaitKey();
    terminal.Stop();
    self.Report(Hex(key));
    return 0;
  });
  ASSERT_TRUE(child.ReadReportUntil("resumed"));
  child.ReadScreenFor(milliseconds(100));
  const std::string& out = child.screen();
  const size_t first = out.find("FIRST-PAINT");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("FIRST-PAINT", first + 1), std::string::npos) << "no repaint after Resume";
  child.Type("\x1bOB");  // Down, in keypad mode again
  EXPECT_EQ(ExitCode(child.Wait()), 0);
  EXPECT_EQ(child.report(), "lent-canonical\nresumed\n0050");
}

}  // namespace
}  // namespace platform
