#include "platform/key_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/keyboard.h"

// Last: curses defines macros (move, clear, erase, timeout, ...) that would
// clash with names in the headers above.
#include <curses.h>

namespace platform {
namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr uint32_t kEscape = 0x1B;
// No sequence a terminal sends for a key or a mouse report is longer: a
// stream of parameters that never ends is cut here.
constexpr int kLongestSequence = 32;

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

}  // namespace

// Teaches curses the sequences above that the terminal type leaves out;
// never changes one it has. The keypad's digits and operators are unbound
// (terminal types name a few of them as corner keys) so that each arrives as
// the character on its key.
void KeyReader::Begin() {
  for (const KnownSequence& k : kKnownSequences) {
    if (key_defined(k.sequence) == 0) define_key(k.sequence, k.key);
  }
  for (char final : kKeypadFinals) {
    const char sequence[] = {'\x1b', 'O', final, '\0'};
    define_key(sequence, 0);
  }
}

KeyRead KeyReader::Read(int timeout_ms, bool f1_assigned) {
  wtimeout(stdscr, timeout_ms);
  wint_t ch = 0;
  errno = 0;
  const int result = wget_wch(stdscr, &ch);
  if (result == ERR) {
    if (errno == EINTR) return {KeyRead::Kind::kInterrupted, {}};
    if (timeout_ms >= 0) return {};
    return {KeyRead::Kind::kError, {}};
  }
  if (result == KEY_CODE_YES && ch == KEY_RESIZE) return {KeyRead::Kind::kResize, {}};
  RawKey raw{result == KEY_CODE_YES, static_cast<uint32_t>(ch)};
  if (IsSuspendKey(raw)) return {KeyRead::Kind::kSuspend, {}};
  // A mouse report, from a program before us that left reporting on:
  // curses matched its start; the rest must not be typed.
  if (raw.function_key && raw.code == static_cast<uint32_t>(KEY_MOUSE)) {
    SwallowMouseReport();
    return {KeyRead::Kind::kIgnored, {}};
  }
  if (!raw.function_key && raw.code == kEscape) {
    std::optional<char> keypad_character;
    switch (SwallowAfterEscape(&keypad_character)) {
      case Swallowed::kNothing:
        break;
      case Swallowed::kMouseReport:
        return {KeyRead::Kind::kIgnored, {}};
      case Swallowed::kKey:
        if (!keypad_character) return {KeyRead::Kind::kKey, ExtendedKey(scan::kUnmapped)};
        raw = RawKey{false, static_cast<uint8_t>(*keypad_character)};
        break;
    }
  }
  return {KeyRead::Kind::kKey, DecodeKey(raw, f1_assigned)};
}

// After an ESC that curses could not match to a key: reads what came with
// it (ClassifyAfterEscape says what it is) and swallows an unknown sequence,
// a mouse report or an Alt+key whole; otherwise what followed is put back.
// A keypad key in application mode is no unknown key: `keypad_character`
// gets the character on it.
KeyReader::Swallowed KeyReader::SwallowAfterEscape(std::optional<char>* keypad_character) {
  wtimeout(stdscr, 0);
  wint_t next = 0;
  const int result = wget_wch(stdscr, &next);
  std::optional<RawKey> next_key;
  if (result != ERR) next_key = RawKey{result == KEY_CODE_YES, static_cast<uint32_t>(next)};
  switch (ClassifyAfterEscape(next_key)) {
    case AfterEscape::kEscape:
      if (result == KEY_CODE_YES) ungetch(static_cast<int>(next));
      return Swallowed::kNothing;
    case AfterEscape::kAltEscape: {
      // Alt's key is what this second ESC begins; with Alt it has no code.
      std::optional<char> ignored;
      return SwallowAfterEscape(&ignored) == Swallowed::kMouseReport ? Swallowed::kMouseReport
                                                                     : Swallowed::kKey;
    }
    case AfterEscape::kAltKey:
      if (result == KEY_CODE_YES && next == KEY_MOUSE) {
        SwallowMouseReport();
        return Swallowed::kMouseReport;
      }
      return Swallowed::kKey;
    case AfterEscape::kSequence:
      break;
  }
  SequenceEnd end(static_cast<char>(next));
  for (int i = 0; i < kLongestSequence; ++i) {
    wint_t c = 0;
    if (wget_wch(stdscr, &c) != OK) break;
    const bool complete = end.Take(static_cast<uint32_t>(c));
    if (next == 'O') *keypad_character = KeypadCharacter(static_cast<uint32_t>(c));
    if (complete) break;
  }
  return end.mouse_report() ? Swallowed::kMouseReport : Swallowed::kKey;
}

// The rest of a report whose start curses matched as KEY_MOUSE (the
// terminal type's kmous), read as it arrives without waiting.
void KeyReader::SwallowMouseReport() {
  wtimeout(stdscr, 0);
  const char* mouse_key = tigetstr("kmous");
  if (mouse_key == nullptr || mouse_key == reinterpret_cast<const char*>(-1)) mouse_key = "";
  SequenceEnd end = SequenceEnd::AfterMouseKey(mouse_key);
  for (int i = 0; i < kLongestSequence; ++i) {
    wint_t c = 0;
    if (wget_wch(stdscr, &c) != OK || end.Take(static_cast<uint32_t>(c))) break;
  }
}

KeyReader::Waited KeyReader::WaitForInput(int timeout_ms, int wake_fd) const {
  struct pollfd fds[2] = {{kInputFd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int n = poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms);
  if (n < 0) return Waited::kWoken;  // a signal: look again
  if (n == 0) return Waited::kTimeout;
  if (fds[0].revents & POLLIN) return Waited::kInput;
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return Waited::kInputGone;
  return Waited::kWoken;
}

bool KeyReader::InputGone() const {
  struct pollfd input = {kInputFd, POLLIN, 0};
  if (poll(&input, 1, 0) < 0) return errno != EINTR;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace platform
