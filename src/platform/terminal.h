// The real screen, keyboard and speaker: the program's 80 x 25 frame shown on
// a Linux terminal through ncursesw, keys decoded into the program's codes,
// tones as the terminal bell. Its parts: renderer.h (drawing), key_reader.h
// (reading keys), signal_guard.h (signals); this class runs them together.
//
//  - Present draws only the cells that changed, each byte as its code page 437
//    glyph (through UTF-8; never a raw control byte), in the PC colours
//    mapped to what the terminal has (colour_map.h); with NO_COLOR set and
//    not empty, in no colour at all, attributes alone telling areas apart.
//    The size is the window's as the terminal reports it, whatever LINES
//    and COLUMNS say. A terminal smaller than 80 x 25 shows a notice saying
//    so instead, until it is enlarged; a resize repaints the last frame.
//  - WaitKey sleeps in the kernel until a key arrives, the next queued tone
//    is due, or a resize or continue signal comes (which it acts on); no
//    CPU is used while idle. ESC arrives after about 25 ms (the
//    ESCDELAY environment variable, when set, wins); ESC with a key in the
//    same read (Alt+key, whether the key is a character, one curses
//    decoded or another ESC) has no code; mouse reports, which a program
//    before us may have left turned on, are dropped whole.
//  - Ctrl+Z suspends: the terminal is given back as Stop gives it, the
//    program stops (SIGTSTP, to its process group), and once continued it
//    takes the terminal again and repaints the last frame whole. After a
//    stop from outside (SIGTSTP, SIGSTOP) the next key read or Present
//    repaints the same way.
//  - Tone queues a tone and returns at once; each sounds as the bell when its
//    turn comes, checked in Present, PollKey and WaitKey.
//  - Every signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) gives the terminal back, then
//    takes its default action, so the program ends by that signal (a core
//    dump where one is set up). Input that is gone for good (a hung-up
//    terminal) gives it back and ends the program with status 128 + SIGHUP.
//
// One Terminal runs at a time. It is not thread-safe (the program has one
// thread).
#pragma once

#include <memory>

#include "base/status.h"
#include "platform/display.h"
#include "platform/handover.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"

namespace platform {

class Terminal : public Display, public Keyboard, public Speaker, public TerminalHandover {
 public:
  Terminal();
  ~Terminal() override;  // Stop()s
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Takes over the terminal on standard input and output: curses mode, raw
  // keys, no echo, cursor hidden, the signal handling above. Fails with
  // kDeviceIoError, saying why, when standard input or output is not a
  // terminal, TERM names no known terminal type, or another Terminal runs;
  // nothing is changed then.
  base::Status Start();
  // Gives the terminal back: curses mode left, cursor shown, echo and line
  // mode as they were before Start. Safe to call more than once.
  void Stop();
  bool started() const;

  // Display. Before Start or after Stop only the frame is remembered.
  void Present(const Frame& frame) override;

  // Keyboard. Keys with no code (F11, Alt+key, ...) arrive as
  // scan::kUnmapped; mouse reports are dropped, and so is every key typed
  // while the size notice hides the screen (ESC too: nothing acts unseen;
  // Ctrl+Z still suspends). Before
  // Start (or after Stop) PollKey gives "" and WaitKey ESC, so the program
  // backs out rather than waits forever.
  std::string PollKey() override;
  std::string WaitKey() override;
  void AssignF1() override;

  // Speaker.
  void Tone(int frequency_hz, int duration_ticks) override;

  // TerminalHandover: blank the screen and leave curses mode for a child
  // program; come back with a full repaint of the last frame (at the
  // window's size by then). Tones that fall due meanwhile are dropped.
  void Suspend() override;
  void Resume() override;

 private:
  friend void RestoreTerminal();
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Gives the terminal back if a Terminal is running, as its Stop does. For the
// program's fatal stop, before it prints its message. Safe at any time and
// any number of times; does nothing when no Terminal runs.
void RestoreTerminal();

}  // namespace platform
