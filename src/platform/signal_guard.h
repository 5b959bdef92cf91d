// The terminal's guard against signals (a part of the real terminal, not an
// interface of its own). While armed:
//
//  - Every signal that ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
//    SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, and every other signal whose
//    default action ends a process, such as SIGUSR1, SIGALRM, SIGPIPE or a
//    real-time signal, while its action is still the default) first gives
//    the terminal back: the reset sequence prepared at Arm is written and the terminal
//    modes saved at Arm are set again. A child program that holds the
//    terminal at that moment (GuardChild) is ended first, with its process
//    group, and the files it was given are removed. Then the signal's own
//    default action runs, so the exit status names the signal and a core
//    dump is written where the system is set up for one.
//  - SIGTSTP from outside gives the terminal back the same way before the
//    program stops (while a child holds the terminal, the child is stopped
//    instead, and the command runner takes it from there); SIGCONT marks the
//    screen for a full repaint (TakeContinued).
//
// The handlers do only what is safe in a signal handler: write(2),
// tcsetattr, tcsetpgrp, kill, waitpid, unlink, rmdir and the like on data
// prepared beforehand.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string_view>

#include "platform/command_runner.h"

namespace platform {

// Installs the handlers, keeping the actions they replace for Disarm; arm
// before the terminal library starts, so that it leaves these signals to
// us. `saved` are the modes to give back. Arming again first disarms.
void ArmSignalGuard(int input_fd, int output_fd, const struct termios& saved);
// The bytes that put the terminal's screen and keys back in their normal
// state (a longer sequence is cut at 512 bytes); none until set.
void SetTerminalReset(std::string_view reset);
// Puts back the actions Arm replaced. Safe when not armed.
void DisarmSignalGuard();

// True once after the program was continued (SIGCONT) since the last call:
// the screen may have been changed meanwhile and must be painted whole.
bool TakeContinued();

// Lets a window size change (SIGWINCH) wake WakeFd as well and be seen by
// TakeResized (true once after a change since the last call); the handler
// the terminal library installed for it still runs. Call once curses has
// started.
void ChainWindowChange();
bool TakeResized();
// A descriptor that turns readable when a signal the terminal must act on
// (SIGCONT, SIGWINCH once chained) has arrived, so that a wait for input
// cannot sleep through it; DrainWake empties it. -1 when not armed.
int WakeFd();
void DrainWake();

// Stops the program (its process group, as the terminal's suspend key
// does) until it is continued; the caller has given the terminal back
// first. Returns false, doing nothing, when the program was started with
// SIGTSTP ignored (no job control: nobody could continue it).
bool StopForJobControl();

// Names the child program that holds the terminal (its process group) and
// the file and directory it was given, for the fatal handlers above (which
// run only while the guard is armed); ReleaseChild forgets them.
void GuardChild(pid_t process_group, const CommandCleanup& cleanup);
void ReleaseChild();

}  // namespace platform
