#include "platform/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/key_reader.h"
#include "platform/renderer.h"
#include "platform/signal_guard.h"
#include "platform/tone_queue.h"

// Last: curses defines macros (move, clear, erase, timeout, ...) that would
// clash with names in the headers above.
#include <curses.h>

namespace platform {
namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;
// A blocking read that fails this often in a row, with no reason to be seen,
// means the input is gone.
constexpr int kMaxUnexplainedReadErrors = 50;

void AppendCapability(std::string& sequence, const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  sequence += value;
}

// What gives the terminal back from a signal handler: colours (when any
// were used) and attributes off, cursor shown, keypad back in normal mode,
// the shell's screen back, and the prompt on a fresh line.
std::string ResetSequence(bool colours) {
  std::string sequence;
  if (colours) AppendCapability(sequence, "op");
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    AppendCapability(sequence, name);
  }
  return sequence + "\r\n";
}

// NO_COLOR set and not empty: the user asks every program for no colour.
bool ColoursWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace

class Terminal::Impl {
 public:
  ~Impl() { Stop(); }

  // The running terminal, for RestoreTerminal.
  static inline Impl* active = nullptr;

  base::Status Start();
  void Stop();
  bool started() const { return started_; }

  void Present(const Frame& frame);
  std::string PollKey();
  std::string WaitKey();
  void AssignF1() { f1_assigned_ = true; }
  void Tone(int frequency_hz, int duration_ticks);
  void Suspend();
  void Resume();

 private:
  // A key for the program, or nullopt when `read` was none (after acting on
  // a resize, the suspend key or a continue).
  std::optional<std::string> Accept(const KeyRead& read);
  // Acts on the signals that arrived meanwhile: a continue or a resize
  // repaints the screen whole.
  void ActOnSignals();
  void RepaintIfContinued();
  void StopForSuspendKey();
  void SyncSizeWithKernel();
  void RingDueTones();
  int MillisecondsUntilNextTone() const;
  [[noreturn]] void LoseInput();

  SCREEN* screen_ = nullptr;
  bool started_ = false;
  bool suspended_ = false;
  bool f1_assigned_ = false;
  int unexplained_read_errors_ = 0;
  struct termios saved_modes_ = {};

  Renderer renderer_;
  KeyReader keys_;
  ToneQueue tones_;
};

base::Status Terminal::Impl::Start() {
  if (started_) return base::Status::Ok();
  if (active != nullptr) {
    return base::Status(base::kDeviceIoError, "the terminal is already in use by the program");
  }
  if (!isatty(kInputFd) || !isatty(kOutputFd)) {
    return base::Status(base::kDeviceIoError, "standard input and output must be a terminal");
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    return base::Status(base::kDeviceIoError, "TERM is not set; set it to your terminal's type");
  }

  std::setlocale(LC_ALL, "");
  // Numbers are written the same in every locale.
  std::setlocale(LC_NUMERIC, "C");
  bool utf8 = LocaleIsUtf8();
  // Many sessions (containers, bare ssh) carry no locale at all while their
  // terminal speaks UTF-8; the glyphs need a UTF-8 character type.
  if (!utf8 && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) utf8 = LocaleIsUtf8();

  if (tcgetattr(kInputFd, &saved_modes_) != 0) {
    return base::FromErrno(errno, "terminal settings");
  }
  // Before curses starts, so that it leaves these signals to the guard.
  ArmSignalGuard(kInputFd, kOutputFd, saved_modes_);

  // The size is the window's, as the terminal reports it: LINES and
  // COLUMNS left behind by a shell or set by hand would otherwise win over
  // it (and a 25-row frame would go out to a 24-row window).
  use_env(FALSE);
  use_tioctl(TRUE);
  screen_ = newterm(term, stdout, stdin);
  if (screen_ == nullptr) {
    DisarmSignalGuard();
    return base::Status(base::kDeviceIoError, std::string("unknown terminal type \"") + term +
                                                  "\"; set TERM to your terminal's type");
  }
  set_term(screen_);
  const char* cursor_address = tigetstr("cup");
  if (cursor_address == nullptr || cursor_address == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    tcsetattr(kInputFd, TCSANOW, &saved_modes_);
    DisarmSignalGuard();
    return base::Status(base::kDeviceIoError, std::string("terminal type \"") + term +
                                                  "\" cannot move the cursor; set TERM to your "
                                                  "terminal's type");
  }
  const bool colours = ColoursWanted();
  SetTerminalReset(ResetSequence(colours));
  ChainWindowChange();
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  keys_.Begin();
  scrollok(stdscr, FALSE);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  renderer_.Begin(utf8, colours);
  tones_.Clear();

  active = this;
  started_ = true;
  suspended_ = false;
  TakeContinued();
  if (renderer_.has_frame()) renderer_.Repaint();
  return base::Status::Ok();
}

void Terminal::Impl::Stop() {
  if (!started_) return;
  if (!suspended_) {
    curs_set(1);
    endwin();
  }
  delscreen(screen_);
  screen_ = nullptr;
  std::fflush(stdout);
  tcsetattr(kInputFd, TCSANOW, &saved_modes_);
  DisarmSignalGuard();
  started_ = false;
  suspended_ = false;
  tones_.Clear();
  if (active == this) active = nullptr;
}

void Terminal::Impl::Present(const Frame& frame) {
  const bool draw = started_ && !suspended_;
  if (draw) {
    RingDueTones();
    ActOnSignals();
  }
  renderer_.Present(frame, draw);
}

void Terminal::Impl::SyncSizeWithKernel() {
  struct winsize size = {};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != LINES || size.ws_col != COLS) resizeterm(size.ws_row, size.ws_col);
}

std::optional<std::string> Terminal::Impl::Accept(const KeyRead& read) {
  switch (read.kind) {
    case KeyRead::Kind::kKey:
      // While the notice hides the screen, keys typed blind are dropped, ESC
      // too: nothing may act unseen (ESC at the menu would end the program).
      // Only a resize, or Ctrl+Z, does anything then.
      if (renderer_.notice_shown()) return std::nullopt;
      return read.key;
    case KeyRead::Kind::kIgnored:
      return std::nullopt;
    case KeyRead::Kind::kResize:
      // curses has already taken the new size.
      renderer_.Repaint();
      return std::nullopt;
    case KeyRead::Kind::kSuspend:
      StopForSuspendKey();
      return std::nullopt;
    case KeyRead::Kind::kInterrupted:
    case KeyRead::Kind::kNothing:
    case KeyRead::Kind::kError:
      ActOnSignals();
      return std::nullopt;
  }
  return std::nullopt;
}

// Continued after a stop that did not come through the suspend key (a
// SIGTSTP from outside, SIGSTOP): the guard gave the terminal back or not,
// and the screen may hold anything. Take the terminal again and paint it
// whole.
void Terminal::Impl::ActOnSignals() {
  RepaintIfContinued();
  if (TakeResized()) {
    SyncSizeWithKernel();
    renderer_.Repaint();
  }
}

void Terminal::Impl::RepaintIfContinued() {
  if (!TakeContinued()) return;
  endwin();
  reset_prog_mode();
  renderer_.ForgetCursor();
  SyncSizeWithKernel();
  renderer_.Repaint();
}

// Ctrl+Z: the terminal goes back as at exit, the program stops as every
// full-screen program does, and once continued (`fg`) it takes the terminal
// again and paints the screen whole, wherever the program was.
void Terminal::Impl::StopForSuspendKey() {
  curs_set(1);
  endwin();
  std::fflush(stdout);
  tcsetattr(kInputFd, TCSANOW, &saved_modes_);
  StopForJobControl();  // does nothing without job control
  TakeContinued();
  reset_prog_mode();
  renderer_.ForgetCursor();
  SyncSizeWithKernel();
  renderer_.Repaint();
}

std::string Terminal::Impl::PollKey() {
  if (!started_ || suspended_) return {};
  RingDueTones();
  ActOnSignals();
  for (;;) {
    const KeyRead read = keys_.Read(0, f1_assigned_);
    if (read.kind == KeyRead::Kind::kNothing || read.kind == KeyRead::Kind::kError) return {};
    if (std::optional<std::string> key = Accept(read)) return *key;
  }
}

// Reads whatever is waiting without blocking (the terminal library may
// hold keys of its own), and otherwise sleeps in WaitForInput until input,
// a signal to act on or the next tone.
std::string Terminal::Impl::WaitKey() {
  if (!started_ || suspended_) return "\x1b";
  for (;;) {
    RingDueTones();
    ActOnSignals();
    const KeyRead read = keys_.Read(0, f1_assigned_);
    if (read.kind != KeyRead::Kind::kNothing && read.kind != KeyRead::Kind::kError) {
      unexplained_read_errors_ = 0;
      if (std::optional<std::string> key = Accept(read)) return *key;
      continue;
    }
    switch (keys_.WaitForInput(MillisecondsUntilNextTone(), WakeFd())) {
      case KeyReader::Waited::kInputGone:
        LoseInput();
      case KeyReader::Waited::kInput:
        // Readable, and yet the read found nothing: so reads input that is
        // gone.
        if (keys_.InputGone() || ++unexplained_read_errors_ >= kMaxUnexplainedReadErrors) {
          LoseInput();
        }
        break;
      case KeyReader::Waited::kWoken:
        DrainWake();
        break;
      case KeyReader::Waited::kTimeout:
        break;
    }
  }
}

void Terminal::Impl::LoseInput() {
  Stop();
  std::exit(128 + SIGHUP);
}

void Terminal::Impl::Tone(int frequency_hz, int duration_ticks) {
  tones_.Add(frequency_hz, duration_ticks, ToneQueue::Clock::now());
  RingDueTones();
}

void Terminal::Impl::RingDueTones() {
  if (!started_ || suspended_) return;
  // Tones that fall due together sound as one bell: a terminal cannot tell
  // them apart anyway.
  if (tones_.TakeDue(ToneQueue::Clock::now()) > 0) beep();
}

int Terminal::Impl::MillisecondsUntilNextTone() const {
  const std::optional<ToneQueue::TimePoint> next = tones_.NextStart();
  if (!next) return -1;
  const auto wait = *next - ToneQueue::Clock::now();
  if (wait <= ToneQueue::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void Terminal::Impl::Suspend() {
  if (!started_ || suspended_) return;
  RingDueTones();
  // Hand over a blank screen, as a program run from the command line expects
  // (and as the screen is left where there is no alternate screen to leave).
  renderer_.Blank();
  def_prog_mode();
  curs_set(1);
  endwin();
  std::fflush(stdout);
  renderer_.ForgetCursor();
  suspended_ = true;
}

void Terminal::Impl::Resume() {
  if (!started_ || !suspended_) return;
  reset_prog_mode();
  suspended_ = false;
  tones_.TakeDue(ToneQueue::Clock::now());
  TakeContinued();
  // The child may have changed the window's size, or the screen under us.
  TakeResized();
  SyncSizeWithKernel();
  renderer_.Repaint();
}

Terminal::Terminal() : impl_(std::make_unique<Impl>()) {}
Terminal::~Terminal() = default;
base::Status Terminal::Start() { return impl_->Start(); }
void Terminal::Stop() { impl_->Stop(); }
bool Terminal::started() const { return impl_->started(); }
void Terminal::Present(const Frame& frame) { impl_->Present(frame); }
std::string Terminal::PollKey() { return impl_->PollKey(); }
std::string Terminal::WaitKey() { return impl_->WaitKey(); }
void Terminal::AssignF1() { impl_->AssignF1(); }
void Terminal::Tone(int frequency_hz, int duration_ticks) {
  impl_->Tone(frequency_hz, duration_ticks);
}
void Terminal::Suspend() { impl_->Suspend(); }
void Terminal::Resume() { impl_->Resume(); }

void RestoreTerminal() {
  if (Terminal::Impl::active != nullptr) Terminal::Impl::active->Stop();
}

}  // namespace platform
