// Keys as the program sees them: one character for an ordinary key, or two,
// NUL and the PC scan code, for an extended key ("\0H" is Up). F1 arrives as
// the single character 1 once the program has asked for that.
#pragma once

#include <string>

namespace platform {

// Second characters of the extended keys the program knows.
namespace scan {
inline constexpr char kUp = 'H';
inline constexpr char kDown = 'P';
inline constexpr char kLeft = 'K';
inline constexpr char kRight = 'M';
inline constexpr char kHome = 'G';
inline constexpr char kEnd = 'O';
inline constexpr char kPgUp = 'I';
inline constexpr char kPgDn = 'Q';
inline constexpr char kIns = 'R';
inline constexpr char kDel = 'S';
inline constexpr char kF1 = ';';  // F2..F10 follow: '<' .. 'D'
// A key the terminal sent that the program has no code for (F11, Shift+Tab,
// Ctrl+Up, Alt+letter, a character outside code page 437, ...). No table
// takes it, but it is a key all the same: it ends a "press any key" wait.
inline constexpr char kUnmapped = '\xFF';
}  // namespace scan

inline std::string ExtendedKey(char scan_code) { return std::string{'\0', scan_code}; }

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // The next key if one is waiting, else the empty string. Never blocks.
  virtual std::string PollKey() = 0;
  // The next key; blocks (using no CPU) until one arrives.
  virtual std::string WaitKey() = 0;
  // From now on F1 delivers the single character 1 instead of NUL ";".
  virtual void AssignF1() = 0;
};

}  // namespace platform
