#include "platform/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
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
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/colour_map.h"
#include "platform/cp437.h"
#include "platform/key_decoder.h"
#include "platform/tone_queue.h"

// Last: curses defines macros (move, clear, erase, timeout, ...) that would
// clash with names in the headers above.
#include <curses.h>

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;
// A blocking read that fails this often in a row, with no reason to be seen,
// means the input is gone.
constexpr int kMaxUnexplainedReadErrors = 50;

// What the signal handler needs, prepared while curses starts: only plain
// data, since the handler may run at any moment.
volatile sig_atomic_t g_restore_armed = 0;
struct termios g_saved_termios;
char g_reset_sequence[512];
size_t g_reset_length = 0;

void AppendCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  const size_t length = std::strlen(value);
  if (g_reset_length + length >= sizeof g_reset_sequence) return;
  std::memcpy(g_reset_sequence + g_reset_length, value, length);
  g_reset_length += length;
}

// Colours and attributes off, cursor shown, keypad back in normal mode, the
// shell's screen back, and the prompt on a fresh line.
void PrepareResetSequence() {
  g_reset_length = 0;
  AppendCapability("op");
  AppendCapability("sgr0");
  AppendCapability("cnorm");
  AppendCapability("rmkx");
  AppendCapability("rmcup");
  const char kNewLine[] = "\r\n";
  std::memcpy(g_reset_sequence + g_reset_length, kNewLine, 2);
  g_reset_length += 2;
}

extern "C" void OnFatalSignal(int signal_number) {
  if (g_restore_armed) {
    ssize_t ignored = write(kOutputFd, g_reset_sequence, g_reset_length);
    (void)ignored;
    tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
  }
  _exit(128 + signal_number);
}

// Sequences terminals send for the keys the program knows, beyond what the
// terminal type describes: the cursor keys in both of their modes, the
// several forms of Home, End and the function keys. Without them a terminal
// that differs a little from its description would deliver ESC and letters,
// and ESC backs out of every screen.
struct KnownSequence {
  const char* sequence;
  int key;
};
const KnownSequence kKnownSequences[] = {
    {"\x1b[A", KEY_UP},     {"\x1bOA", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1bOB", KEY_DOWN},
    {"\x1b[C", KEY_RIGHT},  {"\x1bOC", KEY_RIGHT},  {"\x1b[D", KEY_LEFT},   {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME},   {"\x1bOH", KEY_HOME},   {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},
    {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},    {"\x1b[4~", KEY_END},   {"\x1b[8~", KEY_END},
    {"\x1b[2~", KEY_IC},    {"\x1b[3~", KEY_DC},    {"\x1b[5~", KEY_PPAGE}, {"\x1b[6~", KEY_NPAGE},
    {"\x1bOM", KEY_ENTER},  {"\x1bOP", KEY_F(1)},   {"\x1bOQ", KEY_F(2)},   {"\x1bOR", KEY_F(3)},
    {"\x1bOS", KEY_F(4)},   {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)}, {"\x1b[13~", KEY_F(3)},
    {"\x1b[14~", KEY_F(4)}, {"\x1b[[A", KEY_F(1)},  {"\x1b[[B", KEY_F(2)},  {"\x1b[[C", KEY_F(3)},
    {"\x1b[[D", KEY_F(4)},  {"\x1b[[E", KEY_F(5)},  {"\x1b[15~", KEY_F(5)}, {"\x1b[17~", KEY_F(6)},
    {"\x1b[18~", KEY_F(7)}, {"\x1b[19~", KEY_F(8)}, {"\x1b[20~", KEY_F(9)}, {"\x1b[21~", KEY_F(10)},
};

// What the keypad sends in application mode (which curses' keypad mode turns
// on in xterm and its kin): SS3 and one of these final bytes, each standing
// for the character on the key ("\x1bOw" is the 7). Enter, SS3 "M", is a key
// of its own.
constexpr std::string_view kKeypadFinals = "pqrstuvwxyjklmnoX";
constexpr std::string_view kKeypadCharacters = "0123456789*+,-./=";

// Teaches curses the sequences above that the terminal type leaves out;
// never changes one it has. The keypad's digits and operators are unbound
// (terminal types name a few of them as corner keys) so that each arrives as
// the character on its key.
void DefineKnownSequences() {
  for (const KnownSequence& k : kKnownSequences) {
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
  }
  for (char final : kKeypadFinals) {
    const char sequence[] = {'\x1b', 'O', final, '\0'};
    define_key(sequence, 0);
  }
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

std::string SizeNotice(int columns, int rows) {
  return "Pelmora needs a terminal of at least 80 columns by 25 rows; this one is " +
         std::to_string(columns) + "x" + std::to_string(rows) + ". Please enlarge it.";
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
  void Draw(const Frame& frame);
  void DrawCell(int row, int column, const Cell& cell, bool bright_backgrounds);
  void ShowSizeNotice(int rows, int columns);
  void SetCursorVisible(bool visible);
  short PairFor(const TerminalColours& colours);
  void OnResize();
  void SyncSizeWithKernel();
  std::optional<std::string> Accept(int read_result, wint_t ch);
  bool SwallowUnknownSequence(std::optional<char>* keypad_character);
  void RingDueTones();
  int MillisecondsUntilNextTone() const;
  bool InputGone();
  [[noreturn]] void LoseInput();

  SCREEN* screen_ = nullptr;
  bool started_ = false;
  bool suspended_ = false;
  bool utf8_ = true;
  bool f1_assigned_ = false;
  ColourDepth depth_ = ColourDepth::kMonochrome;
  int max_pairs_ = 0;
  int next_pair_ = 1;
  std::map<std::pair<int, int>, short> pairs_;
  int cursor_state_ = -1;  // as curs_set last left it; -1 unknown

  Frame last_frame_;
  bool have_frame_ = false;
  Frame shown_;  // what the terminal holds, when shown_valid_
  bool shown_valid_ = false;
  bool notice_shown_ = false;
  int unexplained_read_errors_ = 0;

  ToneQueue tones_;
  struct sigaction previous_actions_[std::size(kFatalSignals)] = {};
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
  utf8_ = LocaleIsUtf8();
  // Many sessions (containers, bare ssh) carry no locale at all while their
  // terminal speaks UTF-8; the glyphs need a UTF-8 character type.
  if (!utf8_ && std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) utf8_ = LocaleIsUtf8();

  if (tcgetattr(kInputFd, &g_saved_termios) != 0) {
    return base::FromErrno(errno, "terminal settings");
  }
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], nullptr, &previous_actions_[i]);
  }

  screen_ = newterm(term, stdout, stdin);
  if (screen_ == nullptr) {
    return base::Status(base::kDeviceIoError, std::string("unknown terminal type \"") + term +
                                                  "\"; set TERM to your terminal's type");
  }
  set_term(screen_);
  const char* cursor_address = tigetstr("cup");
  if (cursor_address == nullptr || cursor_address == reinterpret_cast<const char*>(-1)) {
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
    return base::Status(base::kDeviceIoError, std::string("terminal type \"") + term +
                                                  "\" cannot move the cursor; set TERM to your "
                                                  "terminal's type");
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  DefineKnownSequences();
  scrollok(stdscr, FALSE);
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(25);
  cursor_state_ = -1;
  SetCursorVisible(false);

  depth_ = ColourDepth::kMonochrome;
  if (has_colors() && start_color() == OK) {
    depth_ = DepthForColours(COLORS);
    max_pairs_ = std::min(COLOR_PAIRS, SHRT_MAX + 1);
  }
  pairs_.clear();
  next_pair_ = 1;
  tones_.Clear();

  PrepareResetSequence();
  struct sigaction action = {};
  action.sa_handler = OnFatalSignal;
  sigfillset(&action.sa_mask);
  for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
  g_restore_armed = 1;

  active = this;
  started_ = true;
  suspended_ = false;
  shown_valid_ = false;
  notice_shown_ = false;
  if (have_frame_) Draw(last_frame_);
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
  tcsetattr(kInputFd, TCSANOW, &g_saved_termios);
  g_restore_armed = 0;
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    sigaction(kFatalSignals[i], &previous_actions_[i], nullptr);
  }
  started_ = false;
  suspended_ = false;
  shown_valid_ = false;
  tones_.Clear();
  if (active == this) active = nullptr;
}

void Terminal::Impl::Present(const Frame& frame) {
  last_frame_ = frame;
  have_frame_ = true;
  if (!started_ || suspended_) return;
  RingDueTones();
  Draw(frame);
}

void Terminal::Impl::Draw(const Frame& frame) {
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  if (rows < kRows || columns < kColumns) {
    ShowSizeNotice(rows, columns);
    return;
  }
  if (notice_shown_ || !shown_valid_) {
    werase(stdscr);
    notice_shown_ = false;
    shown_valid_ = false;
  }
  const bool all = !shown_valid_ || shown_.bright_backgrounds != frame.bright_backgrounds;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& cell = frame.at(row, column);
      if (all || !(cell == shown_.at(row, column))) {
        DrawCell(row, column, cell, frame.bright_backgrounds);
      }
    }
  }
  const int cursor_row = std::clamp(frame.cursor_row, 1, kRows);
  const int cursor_column = std::clamp(frame.cursor_column, 1, kColumns);
  wmove(stdscr, cursor_row - 1, cursor_column - 1);
  SetCursorVisible(frame.cursor_visible);
  wrefresh(stdscr);
  shown_ = frame;
  shown_valid_ = true;
}

void Terminal::Impl::DrawCell(int row, int column, const Cell& cell, bool bright_backgrounds) {
  const CellColours colours = DecodeAttribute(cell.attr, bright_backgrounds);
  const TerminalColours mapped = MapColours(colours.foreground, colours.background, depth_);
  attr_t attributes = A_NORMAL;
  if (mapped.bold) attributes |= A_BOLD;
  if (mapped.reverse) attributes |= A_REVERSE;
  if (colours.blink) attributes |= A_BLINK;
  const wchar_t glyph[2] = {utf8_ ? static_cast<wchar_t>(Cp437ToUnicode(cell.ch))
                                  : static_cast<wchar_t>(Cp437ToAscii(cell.ch)),
                            L'\0'};
  cchar_t shown;
  setcchar(&shown, glyph, attributes, PairFor(mapped), nullptr);
  // The bottom-right cell reports an error (the cursor cannot move past it)
  // after it has been written.
  mvwadd_wch(stdscr, row - 1, column - 1, &shown);
}

short Terminal::Impl::PairFor(const TerminalColours& colours) {
  if (depth_ == ColourDepth::kMonochrome) return 0;
  const std::pair<int, int> key{colours.foreground, colours.background};
  if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
  short pair = 0;
  if (next_pair_ < max_pairs_ &&
      // The extended form: a direct-colour terminal's numbers do not fit a short.
      init_extended_pair(next_pair_, colours.foreground, colours.background) == OK) {
    pair = static_cast<short>(next_pair_++);
  } else {
    // Out of pairs: borrow one with the same background so areas keep their
    // colour; the terminal's own colours as the last resort. Never redefine a
    // pair in use, which would recolour cells already on the screen.
    for (const auto& [colour_key, existing] : pairs_) {
      if (colour_key.second == colours.background) {
        pair = existing;
        break;
      }
    }
  }
  pairs_[key] = pair;
  return pair;
}

void Terminal::Impl::ShowSizeNotice(int rows, int columns) {
  werase(stdscr);
  wattrset(stdscr, A_NORMAL);
  const std::string notice = SizeNotice(columns, rows);
  // Word-wrapped to the width there is.
  const int width = std::max(columns, 1);
  int row = 0;
  size_t pos = 0;
  while (pos < notice.size() && row < rows) {
    size_t end = std::min(notice.size(), pos + static_cast<size_t>(width));
    if (end < notice.size()) {
      const size_t blank = notice.rfind(' ', end);
      if (blank != std::string::npos && blank > pos) end = blank;
    }
    mvwaddnstr(stdscr, row++, 0, notice.c_str() + pos, static_cast<int>(end - pos));
    pos = end;
    while (pos < notice.size() && notice[pos] == ' ') ++pos;
  }
  SetCursorVisible(false);
  wrefresh(stdscr);
  notice_shown_ = true;
  shown_valid_ = false;
}

void Terminal::Impl::SetCursorVisible(bool visible) {
  const int state = visible ? 1 : 0;
  if (state == cursor_state_) return;
  curs_set(state);
  cursor_state_ = state;
}

void Terminal::Impl::OnResize() {
  // curses has already taken the new size.
  shown_valid_ = false;
  clearok(curscr, TRUE);
  if (have_frame_) Draw(last_frame_);
}

void Terminal::Impl::SyncSizeWithKernel() {
  struct winsize size = {};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != LINES || size.ws_col != COLS) resizeterm(size.ws_row, size.ws_col);
}

std::optional<std::string> Terminal::Impl::Accept(int read_result, wint_t ch) {
  if (read_result == KEY_CODE_YES && ch == KEY_RESIZE) {
    OnResize();
    return std::nullopt;
  }
  RawKey raw{read_result == KEY_CODE_YES, static_cast<uint32_t>(ch)};
  if (read_result == OK && ch == 0x1B) {
    std::optional<char> keypad_character;
    if (SwallowUnknownSequence(&keypad_character)) {
      if (!keypad_character) return std::nullopt;
      raw = RawKey{false, static_cast<uint8_t>(*keypad_character)};
    }
  }
  std::optional<std::string> key = DecodeKey(raw, f1_assigned_);
  // While the notice hides the screen, keys typed blind are dropped; ESC
  // still backs out, so the program can be left without enlarging it.
  if (key && notice_shown_ && *key != "\x1b") return std::nullopt;
  return key;
}

// An ESC that curses could not match to a key, followed at once by "[" or
// "O", is the start of a sequence for a key the program has no code for
// (Ctrl+Up, Shift+F3, ...): drop all of it rather than deliver ESC, which
// backs out of every screen. Returns whether it did; otherwise whatever
// followed the ESC is put back. A keypad key in application mode is no
// unknown key: `keypad_character` gets the character on it.
bool Terminal::Impl::SwallowUnknownSequence(std::optional<char>* keypad_character) {
  wtimeout(stdscr, 0);
  wint_t next = 0;
  const int result = wget_wch(stdscr, &next);
  if (result == ERR) return false;
  if (result != OK || (next != '[' && next != 'O')) {
    if (result == KEY_CODE_YES) {
      ungetch(static_cast<int>(next));
    } else {
      unget_wch(static_cast<wchar_t>(next));
    }
    return false;
  }
  // CSI: parameters and intermediates, up to a final byte 0x40..0x7E; SS3:
  // one more byte.
  for (int i = 0; i < 32; ++i) {
    wint_t c = 0;
    if (wget_wch(stdscr, &c) != OK) break;
    if (next == 'O') {
      if (const size_t k = kKeypadFinals.find(static_cast<char>(c));
          c < 0x80 && k != std::string_view::npos) {
        *keypad_character = kKeypadCharacters[k];
      }
      break;
    }
    if (c >= 0x40 && c <= 0x7E) break;
  }
  return true;
}

std::string Terminal::Impl::PollKey() {
  if (!started_ || suspended_) return {};
  RingDueTones();
  wtimeout(stdscr, 0);
  for (;;) {
    wint_t ch = 0;
    const int result = wget_wch(stdscr, &ch);
    if (result == ERR) return {};
    if (std::optional<std::string> key = Accept(result, ch)) return *key;
  }
}

std::string Terminal::Impl::WaitKey() {
  if (!started_ || suspended_) return "\x1b";
  for (;;) {
    RingDueTones();
    const int timeout_ms = MillisecondsUntilNextTone();
    wtimeout(stdscr, timeout_ms);
    wint_t ch = 0;
    errno = 0;
    const int result = wget_wch(stdscr, &ch);
    if (result == ERR) {
      if (timeout_ms >= 0 || errno == EINTR) continue;
      if (InputGone() || ++unexplained_read_errors_ >= kMaxUnexplainedReadErrors) LoseInput();
      continue;
    }
    unexplained_read_errors_ = 0;
    if (std::optional<std::string> key = Accept(result, ch)) return *key;
  }
}

bool Terminal::Impl::InputGone() {
  struct pollfd input = {kInputFd, POLLIN, 0};
  if (poll(&input, 1, 0) < 0) return errno != EINTR;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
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
  wattrset(stdscr, A_NORMAL);
  werase(stdscr);
  wrefresh(stdscr);
  shown_valid_ = false;
  def_prog_mode();
  curs_set(1);
  endwin();
  std::fflush(stdout);
  cursor_state_ = -1;
  suspended_ = true;
}

void Terminal::Impl::Resume() {
  if (!started_ || !suspended_) return;
  reset_prog_mode();
  suspended_ = false;
  tones_.TakeDue(ToneQueue::Clock::now());
  // The child may have changed the window's size, or the screen under us.
  SyncSizeWithKernel();
  clearok(curscr, TRUE);
  shown_valid_ = false;
  notice_shown_ = false;
  if (have_frame_) {
    Draw(last_frame_);
  } else {
    wrefresh(stdscr);
  }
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
