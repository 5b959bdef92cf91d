// The console layer: the program's own 80 x 25 screen of cells and the
// operations every screen of the program draws with. Drawing only changes the
// virtual screen; it reaches the display when the program waits for a key and,
// during long work, a few dozen times a second at most.
//
// Colours are pairs "f on b": foreground 0..31, background 0..7 (8..15 are
// accepted, only the low three bits count). The attribute written is
// (f mod 16) + 16 * b, + 128 when f >= 16. With bright backgrounds on, bit 7
// lights the background instead of blinking.
//
// Rows and columns count from 1. An argument out of range is a programming
// error and stops the program with "Illegal function call".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "ui/palette.h"

namespace ui {

// Wires the console to its platform sides. Until then it draws into the
// virtual screen only, and key reads fail.
void InstallConsole(platform::Keyboard* keyboard, platform::Speaker* speaker,
                    platform::Display* display);
// The clock the console paces its presents by: the steady clock unless
// set (nullptr sets it back).
void InstallClock(platform::Clock* clock);
// During long work the display is brought up to date at most this often.
inline constexpr std::chrono::milliseconds kPresentInterval{33};
// Resets the virtual screen and console state to that at program start.
void ResetConsole();
// Called with kIllegalFunctionCall for an out-of-range argument. The program
// installs its fatal stop; the default (also after SetFatalHandler(nullptr))
// prints the message and aborts. Should the handler return, the operation
// that failed does nothing.
using FatalHandler = void (*)(const base::Status&);
void SetFatalHandler(FatalHandler handler);
// Reports kIllegalFunctionCall through the fatal handler: for the screen
// routines built on the console whose own arguments are out of range.
void IllegalFunctionCall();

// The virtual screen as it stands (for the renderer and for tests).
const platform::Frame& Screen();

// Console state, for tests and for callers that must put it back.
int CursorRow();     // 1..25
int CursorColumn();  // 1..81; 81: past the end of the row
int TextAreaTop();
int TextAreaBottom();
uint8_t Attribute();  // the attribute that writing and clearing use now
int BorderColour();   // the overscan colour last set (0..15)

// The attribute of the pair "f on b": (f mod 16) + 16 * (b & 7), + 128 when
// f >= 16. Does not check ranges.
constexpr uint8_t AttributeOf(int foreground, int background) {
  return static_cast<uint8_t>((foreground % 16) + 16 * (background & 7) +
                              (foreground >= 16 ? 128 : 0));
}

// The same for a named pair (palette.h).
constexpr uint8_t AttributeOf(ColourPair pair) {
  return AttributeOf(pair.foreground, pair.background);
}

void SetColour(int foreground);  // the background stays
void SetColour(int foreground, int background);
void SetColour(int foreground, int background, int border);
inline void SetColour(ColourPair pair) { SetColour(pair.foreground, pair.background); }
void SetTextArea(int top, int bottom);  // cursor to (top, 1); clears nothing
void ClearTextArea();                   // cursor to (top, 1)
void MoveCursor(int row, int column);   // row inside the text area, or 25
void ShowCursor(bool shown);
// Writes `text` at the cursor in the current colour. A string longer than
// the columns left in the row starts a new line first, unless the cursor is
// in column 1 (only the characters that take a cell count: a string of
// cursor moves never starts one). After column 80 the cursor stays past the
// end of the row until the next character. Control characters act: 7 bell,
// 9 tab to column 8k+1, 10 and 13 line end, 11 to the area's top-left, 12
// clear the area, 28/29 right/left, 30/31 up/down within the area; every
// other byte shows as its code page 437 glyph.
void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // WriteText, then a line end
void WriteNumber(int number);           // number format, then a line end
// As WriteText, but every byte shows as its glyph, control codes included:
// for text that comes from the collection or the system, which must not
// move the cursor or sound the bell.
void WriteGlyphs(std::string_view text);

// A full-width line: `text` filled out with blanks or cut to 80 characters.
std::string FullWidth(std::string_view text);

// " 42", "-7", " 0": sign position and digits; `trailing_blank` adds one
// blank, as WriteNumber writes it.
std::string FormatNumber(int number, bool trailing_blank);

// The next key if one is waiting, else the empty string (always empty with
// no keyboard installed).
std::string ReadKey();
// The next key, waiting for it; the screen is shown first. With no keyboard
// installed it stops through the fatal handler (kInternalError), and returns
// the empty string should the handler return.
std::string WaitKey();
void Tone(int frequency_hz, int duration_ticks);

// Sends the virtual screen to the display now.
void Present();

// The base screen: banner on rows 1 and 2, the work area rows 3 to 25 blank
// light cyan, text area 3 to 25, colour 16 on 3, bright backgrounds on.
void DrawFrame();
// 0: blinking; any other value: bright backgrounds.
void BRIGHTBG(int16_t flag);
// Whole screen white on black, text area 1 to 25, blinking on.
void RestoreScreen();

// The banner lines of DrawFrame (each shorter than 80 characters).
inline constexpr std::string_view kProgramBanner =
    "Pelmora 1.0  Technical article search  (c) 2026 The Pelmora developers";
inline constexpr std::string_view kPublisherNotice =
    "Article collection (c) its publishers.  All rights reserved.";

}  // namespace ui
