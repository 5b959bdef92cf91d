// The program: start-up, the main menu loop and the exit sequence.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/keyboard.h"
#include "search/program_state.h"

namespace app {

inline constexpr std::string_view kEngineMissingMessage =
    "TORVISAM TSR not loaded! Use TORV.BAT to run Pelmora";

// The words after the options, joined with blanks and trimmed. Case is kept:
// file names are case-sensitive here.
std::string CommandTail(std::span<const std::string> words);

// What the program reads from outside once, at start-up (main.cpp), and
// hands on from there: nothing below it looks at the environment.
struct StartUp {
  // The command tail: the viewer command when not blank.
  std::string command_tail;
  // Threads of a content search (PELMORA_THREADS through
  // scan::ScanThreads; 0: the cores).
  int scan_threads = 0;
};

// The program-wide state as start-up prepares it: ViewerCommand "pelmora-viewer", or
// the trimmed command tail when that is not empty; everything else empty.
search::ProgramState StartState(std::string_view command_tail);

// Runs Pelmora on the console as installed (`keyboard` is the one the console
// reads; start-up makes its F1 deliver character 1): start-up, the menu until
// the user leaves, the exit sequence. The program-wide state lives here for
// the whole run and is handed to each operation. Returns the exit status of
// an orderly end (0); errors nobody captures stop the program through
// FatalStop instead.
int RunPelmora(const StartUp& start_up, platform::Keyboard& keyboard);

}  // namespace app
