// The terminal's key reading (a part of the real terminal, not an interface
// of its own): one read of the curses input, turned into a program key by
// the key decoder (key_decoder.h), with what a terminal sends beyond its
// description taken care of:
//
//  - sequences for the keys the program knows in the forms terminals differ
//    in (cursor keys in both modes, Home/End/function key variants) are
//    taught to curses at Begin;
//  - a sequence for a key with no code (Ctrl+Up, Shift+F3, ...) is read
//    whole, and so is ESC with a key that arrived together with it in one
//    read (Alt+key, a key curses knows or another ESC included): neither
//    must read as ESC, which backs out of every screen, so each arrives as
//    the one key scan::kUnmapped; a lone ESC stays ESC;
//  - a mouse report (left on by a program before us) is read whole and
//    dropped, never typed (in any of the forms xterm and its kin send);
//  - the keypad in application mode types the characters on its keys;
//  - Ctrl+Z is the suspend key, not a key of the program.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct KeyRead {
  enum class Kind {
    kKey,          // `key` holds the program's code
    kIgnored,      // input that is no key (a mouse report), read and dropped
    kNothing,      // no input was there (the wait timed out)
    kResize,       // the window changed size
    kSuspend,      // the suspend key (Ctrl+Z)
    kInterrupted,  // a signal broke the wait
    kError,        // the read failed for no reason that can be seen
  };
  Kind kind = Kind::kNothing;
  std::string key;
};

class KeyReader {
 public:
  // Called once curses has started, before the first read.
  void Begin();
  // Reads once, waiting up to `timeout_ms` (-1: without limit).
  KeyRead Read(int timeout_ms, bool f1_assigned);
  // True when the terminal's input is gone for good (hung up).
  bool InputGone() const;

  // Sleeps in the kernel until input may be there, `wake_fd` (-1: none)
  // turns readable (then emptied by the caller), or `timeout_ms` passes
  // (-1: no limit). Blocking in our own wait rather than in the terminal
  // library's read closes the window in which a signal (a resize, a
  // continue) could arrive after the library looked and before it slept.
  enum class Waited { kInput, kInputGone, kWoken, kTimeout };
  Waited WaitForInput(int timeout_ms, int wake_fd) const;

 private:
  enum class Swallowed { kNothing, kKey, kMouseReport };
  Swallowed SwallowAfterEscape(std::optional<char>* keypad_character);
  void SwallowMouseReport();
};

}  // namespace platform
