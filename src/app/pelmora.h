// The program: start-up, the main menu loop and the exit sequence.
#pragma once

#include <string>
#include <string_view>

#include "platform/keyboard.h"

namespace app {

inline constexpr std::string_view kEngineMissingMessage =
    "TORVISAM TSR not loaded! Use TORV.BAT to run Pelmora";

// The arguments after the program name, joined with blanks and trimmed. Case
// is kept: file names are case-sensitive here.
std::string CommandTail(int argc, const char* const* argv);

// Runs Pelmora on the console as installed (`keyboard` is the one the console
// reads; start-up makes its F1 deliver character 1): start-up, the menu until
// the user leaves, the exit sequence. Returns the exit status of an orderly
// end (0); errors nobody captures stop the program through FatalStop instead.
int RunPelmora(std::string_view command_tail, platform::Keyboard& keyboard);

}  // namespace app
