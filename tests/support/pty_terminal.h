// A real program in a real pseudo-terminal, read back by a real terminal
// emulator (libvterm), for end-to-end tests of what the user sees.
//
// PtyTerminal starts a program on the slave side of a fresh pty of the given
// size, feeds everything it writes into an xterm-like emulator, answers the
// terminal queries the emulator understands (device attributes, cursor
// position) so nothing stalls, and lets a test read the screen cell by cell,
// send keys as xterm sends them, resize the window, signal the program and
// wait for it to end. Rows and columns count from 1, like the program's own.
//
// Nothing here waits without a limit: every wait takes a timeout, and a
// failed wait returns an AssertionResult that carries the screen as it stood.
// The harness keeps its own descriptor of the slave side, so the terminal
// modes the program left behind can be read after it has exited.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testing_support {

using std::chrono::milliseconds;

// How long a wait may take before the test fails. Every wait ends as soon
// as what it waits for is there, so the limit costs nothing when the test
// passes; it is there for a program that is stuck, and must hold for one
// that is only slow: a start on a loaded 2-core machine running the whole
// suite took more than 5 s.
inline constexpr milliseconds kDefaultTimeout{30000};
// How long SendKey(Key::kEscape) pumps output after the ESC, so that the
// next key is not taken as part of an escape sequence.
inline constexpr milliseconds kEscapePause{80};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& rgb);

// The 16 colours of the PC text palette as a VGA shows them.
// 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey,
// 8 dark grey, 9 light blue, 10 light green, 11 light cyan, 12 light red,
// 13 light magenta, 14 yellow, 15 white.
Rgb VgaColour(int pc_colour);
// The PC colour (0..15) whose VGA colour lies nearest to `rgb`.
int NearestPcColour(Rgb rgb);

// One screen cell as the emulator shows it. Colours are the ones seen:
// reverse video is already applied, and bold brightens the eight low colours
// as xterm does.
struct CellInfo {
  std::string glyph;  // UTF-8; " " for an empty cell
  char32_t code_point = U' ';
  Rgb fg;
  Rgb bg;
  // Palette index of the colour the program asked for, or -1 when it asked
  // for a direct RGB colour or none (the terminal's default).
  int fg_index = -1;
  int bg_index = -1;
  bool fg_default = false;  // no colour was set: the terminal's default
  bool bg_default = false;
  bool bold = false;
  bool blink = false;
  bool reverse = false;

  int fg_pc() const { return NearestPcColour(fg); }
  int bg_pc() const { return NearestPcColour(bg); }
};

// How a program ended.
struct ExitStatus {
  bool exited = false;  // by exit(); else killed by `signal`
  int code = 0;
  int signal = 0;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& status);

// Keys as xterm sends them. The cursor and keypad keys follow the mode the
// program set (normal or application), exactly as a real xterm does.
enum class Key {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kEscape,
  kReturn,
  kTab,
  kBackspace,
};

struct PtyOptions {
  // argv[0] is run as given (a path, or a name looked up on PATH).
  std::vector<std::string> argv;
  // Working directory of the program; empty: the test's own.
  std::string cwd;
  // Changes to the test's environment: a value sets the variable, nullopt
  // removes it. TERM=xterm-256color unless given here; LINES, COLUMNS and
  // COMSPEC are removed unless given here.
  std::map<std::string, std::optional<std::string>> env;
  int rows = 25;
  int columns = 80;
  // How long input may wait for the program to take it.
  milliseconds input_timeout = kDefaultTimeout;
  // Runs the program as a job under a stand-in for an interactive shell:
  // the session leader on the pty is a small parent that puts the program
  // in a process group of its own, gives it the terminal and waits for it.
  // Only so can the program stop (Ctrl+Z): a session leader's own group has
  // no shell to continue it, and the kernel discards the stop. The exit
  // status is the program's; Signal and Continue reach the program.
  bool job_control = false;
  // When the tests run as root, runs the program as user and group nobody
  // (65534), so that permission bits hold for it (root writes through
  // read-only ones). An ordinary user runs it as itself.
  bool as_nobody_when_root = false;
};

class PtyTerminal {
 public:
  // Starts the program. Fails (with the reason in `error`) when the pty
  // cannot be made or the program cannot be started; a program that starts
  // and exits at once is no failure here: read its status with WaitForExit.
  static std::unique_ptr<PtyTerminal> Start(const PtyOptions& options, std::string* error);
  // Kills a program that is still running (SIGKILL) and reaps it.
  ~PtyTerminal();
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;

  // The program's process id (with job_control, not the stand-in shell's).
  pid_t pid() const { return program_pid_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

  // Input. Send writes raw bytes to the program; SendKey one key the way
  // xterm encodes it (after ESC it pumps for kEscapePause); Type each
  // character of `text` as typed. Input the program does not take within
  // the default timeout is a test failure, not a hang.
  void Send(std::string_view bytes);
  void SendKey(Key key);
  void Type(std::string_view text) { Send(text); }

  // Reads what the program wrote for up to `duration`, feeding the emulator.
  // Returns early once the program has exited and all its output is in.
  void Pump(milliseconds duration);
  // Pumps until `done` holds (checked after each piece of output and at
  // least every few milliseconds) or `timeout` passes. On failure the
  // message names `what` and shows the screen.
  ::testing::AssertionResult WaitFor(const std::function<bool()>& done, std::string_view what,
                                     milliseconds timeout = kDefaultTimeout);
  // Waits until `text` appears anywhere on the screen / on row `row`.
  ::testing::AssertionResult WaitForText(std::string_view text,
                                         milliseconds timeout = kDefaultTimeout);
  ::testing::AssertionResult WaitForRowText(int row, std::string_view text,
                                            milliseconds timeout = kDefaultTimeout);
  // Pumps until no output has arrived for `quiet` (the screen has settled),
  // at most `timeout`.
  void Settle(milliseconds quiet = milliseconds{150}, milliseconds timeout = kDefaultTimeout);

  // The screen. RowText is the row's glyphs in UTF-8, one per column, with
  // trailing blanks kept (so column c is the c-th glyph). Screen is every row,
  // each followed by a line feed.
  std::string RowText(int row) const;
  std::string ScreenText() const;
  CellInfo Cell(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  bool AltScreen() const { return alt_screen_; }
  // Rows with their colours (PC numbers, fg/bg per cell run), for messages.
  std::string Dump() const;

  // Sets the window size of the pty (the program gets SIGWINCH) and of the
  // emulator.
  void Resize(int rows, int columns);

  // Sends `signal` to the program.
  void Signal(int signal);
  // What a shell's `fg` does once the job has the terminal: SIGCONT to the
  // program's process group.
  void Continue();
  // Whether the program is stopped (job control) now; WaitForStop pumps
  // output until it is, or fails after `timeout` with the screen.
  bool Stopped() const;
  ::testing::AssertionResult WaitForStop(milliseconds timeout = kDefaultTimeout);
  // Pumps until the program has ended; its status, or nullopt after
  // `timeout` (the program is then still running).
  std::optional<ExitStatus> WaitForExit(milliseconds timeout = kDefaultTimeout);
  bool Running();

  // How many bytes sent to the program it has not read yet (the pty's
  // input queue): 0 once it has taken everything, even keys it drops.
  int UnreadInput() const;

  // The terminal modes of the pty as they stand now (also after the program
  // has ended): echo, canonical mode and the rest.
  struct termios Termios() const;

 private:
  PtyTerminal() = default;
  // Reads once, waiting up to `wait`; true when output arrived.
  bool ReadOnce(milliseconds wait);
  void Reap(bool block);
  void TrackCursorVisibility(std::string_view output);
  friend struct PtyCallbacks;

  pid_t pid_ = -1;          // the child of this process: the program or the stand-in shell
  pid_t program_pid_ = -1;  // the program
  int master_ = -1;
  int slave_ = -1;
  int rows_ = 25;
  int columns_ = 80;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursor_visible_ = true;
  bool alt_screen_ = false;
  std::string cursor_scan_tail_;
  milliseconds input_timeout_ = kDefaultTimeout;
  std::optional<ExitStatus> exit_status_;
  bool master_eof_ = false;
};

// The directory of the built programs: $PELMORA_BIN_DIR, else "bin" beside the
// test executable's directory.
std::string BinDir();

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Whole-file helpers for tests; ReadFile gives nullopt for a missing file.
std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes, bool executable = false);
bool FileExists(const std::string& path);

}  // namespace testing_support
