/*
 * Keeps a virtual 80 x 25 screen and turns text, control characters and colours into cells of it.
 * All state lives in one Console object reached through State(): the drawing functions change its
 * frame and cursor and mark it dirty, and the present functions copy it out to the display. Text
 * passes from WriteText through PutChar to PutGlyph, which is where characters become cells, while
 * WriteGlyphs goes to PutGlyph directly. Range checks come before the first change, so a call
 * refused through the fatal handler leaves the state untouched even if that handler returns.
 */
#include "ui/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ui {
namespace {

constexpr int kLastColumn = platform::kColumns;  // 80
// Column 81 records a full row whose line end is still owed. It lets 80 characters fill the bottom
// row without scrolling it.
constexpr int kPastEnd = kLastColumn + 1;        // 81: the row is full
// The bell (control character 7): a short beep.
constexpr int kBellHz = 800;
constexpr int kBellTicks = 4;

// The pointers are borrowed, and whatever they point to must stay alive while installed. Rows top
// to bottom scroll and clear; row 25 can lie outside them and still be written.
struct Console {
  platform::Frame frame;
  int foreground = 7;
  int background = 0;
  int border = 0;
  int top = 1;
  int bottom = 24;
  int row = 1;
  int column = 1;  // 1..81
  // Set when the frame differs from what was last presented. Cursor moves alone do not set it;
  // PresentNow picks them up regardless.
  bool dirty = true;
  platform::Clock::TimePoint last_present{};
  platform::Keyboard* keyboard = nullptr;
  platform::Speaker* speaker = nullptr;
  platform::Display* display = nullptr;
  platform::Clock* clock = &platform::SteadyClock();
  FatalHandler fatal = nullptr;
};

// The object is built on first use, so it is ready however early another part of the program
// draws.
Console& State() {
  static Console console;
  return console;
}

void DefaultFatal(const base::Status& status) {
  std::fprintf(stderr, "%s\n", status.Message().c_str());
  std::abort();
}

// The handler may return, so code that calls this must then leave without doing its work.
void Fatal(const base::Status& status) {
  Console& c = State();
  (c.fatal ? c.fatal : DefaultFatal)(status);
}

// An argument out of range: a programming error.
void IllegalCall() { Fatal(base::Status(base::kIllegalFunctionCall)); }

uint8_t CurrentAttribute() {
  const Console& c = State();
  return AttributeOf(c.foreground, c.background);
}

// The frame's cursor has to name a real cell, so the pending column 81 is shown as 80 while the
// console's own column stays 81.
void SyncCursor() {
  Console& c = State();
  c.frame.cursor_row = c.row;
  c.frame.cursor_column = std::min(c.column, kLastColumn);
}

void PresentNow() {
  Console& c = State();
  SyncCursor();
  // Cleared, and the time noted, even with no display installed.
  c.dirty = false;
  c.last_present = c.clock->Now();
  if (c.display != nullptr) c.display->Present(c.frame);
}

// Long work draws without waiting for keys; keep the display roughly current
// without letting the terminal slow the work down.
void PresentIfDue() {
  Console& c = State();
  if (!c.dirty || c.display == nullptr) return;
  if (c.clock->Now() - c.last_present >= kPresentInterval) PresentNow();
}

void BlankRow(int row) {
  Console& c = State();
  const platform::Cell blank{' ', CurrentAttribute()};
  for (int col = 1; col <= kLastColumn; ++col) c.frame.at(row, col) = blank;
}

void ScrollArea() {
  Console& c = State();
  // Works from the top down, so each row is copied before it is overwritten. In an area of one row
  // the loop does nothing and the row is just blanked.
  for (int r = c.top; r < c.bottom; ++r) {
    for (int col = 1; col <= kLastColumn; ++col) c.frame.at(r, col) = c.frame.at(r + 1, col);
  }
  BlankRow(c.bottom);
  c.dirty = true;
}

// Moves to column 1 of the next row, scrolling if the area has none left. Scrolling does not touch
// the cursor row, so on the bottom row the cursor stays where the new blank row appears.
void LineEnd() {
  Console& c = State();
  c.column = 1;
  if (c.row == c.bottom) {
    ScrollArea();
  } else if (c.row > c.bottom) {
    // Row 25 below the area: the area's bottom row takes the new line.
    c.row = c.bottom;
    ScrollArea();
  } else {
    ++c.row;
  }
}

void ClearArea() {
  Console& c = State();
  for (int r = c.top; r <= c.bottom; ++r) BlankRow(r);
  c.row = c.top;
  c.column = 1;
  c.dirty = true;
}

void PutGlyph(char ch) {
  Console& c = State();
  // The owed line end is paid here, when a further character really arrives.
  if (c.column == kPastEnd) LineEnd();
  c.frame.at(c.row, c.column) = platform::Cell{static_cast<uint8_t>(ch), CurrentAttribute()};
  ++c.column;
  c.dirty = true;
}

void PutChar(char ch) {
  Console& c = State();
  switch (static_cast<unsigned char>(ch)) {
    case 7:
      Tone(kBellHz, kBellTicks);
      break;
    case 9:
      // The do loop gives a tab at least one blank: from column 9 it runs on to 17. From column 75
      // it stops at 81 and does not carry over to the next row.
      do {
        PutGlyph(' ');
      } while (c.column <= kLastColumn && (c.column - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      LineEnd();
      break;
    case 11:
      c.row = c.top;
      c.column = 1;
      break;
    case 12:
      ClearArea();
      break;
    case 28:
      // Right from column 80, or from 81, goes to the next row; on the bottom row it stays at
      // column 80 and never scrolls.
      if (c.column < kLastColumn) {
        ++c.column;
      } else if (c.row < c.bottom) {
        ++c.row;
        c.column = 1;
      } else {
        c.column = kLastColumn;
      }
      break;
    case 29:
      // From 81 the first step back lands on column 80, the character just written, not on 79.
      if (c.column == kPastEnd) {
        c.column = kLastColumn;
      } else if (c.column > 1) {
        --c.column;
      } else if (c.row > c.top) {
        --c.row;
        c.column = kLastColumn;
      }
      break;
    case 30:
      if (c.row > c.top) --c.row;
      break;
    case 31:
      if (c.row < c.bottom) ++c.row;
      break;
    default:
      PutGlyph(ch);
      break;
  }
}

// Characters that act instead of taking a cell (a tab takes at least one).
bool TakesACell(char ch) {
  switch (static_cast<unsigned char>(ch)) {
    case 7:
    case 10:
    case 11:
    case 12:
    case 13:
    case 28:
    case 29:
    case 30:
    case 31:
      return false;
    default:
      return true;
  }
}

// Text that does not fit in the rest of the row begins on the next one.
void StartLineIfTooLong(int cells) {
  const Console& c = State();
  // From column 71 ten columns are left; from column 81 none, so a single character is already too
  // long.
  const int columns_left = kLastColumn - c.column + 1;
  if (cells > columns_left && c.column != 1) LineEnd();
}

bool ValidColour(int foreground, int background, int border) {
  return foreground >= 0 && foreground <= 31 && background >= 0 && background <= 15 &&
         border >= 0 && border <= 15;
}

}  // namespace

void InstallConsole(platform::Keyboard* keyboard, platform::Speaker* speaker,
                    platform::Display* display) {
  Console& c = State();
  c.keyboard = keyboard;
  c.speaker = speaker;
  c.display = display;
  // Makes the next due present send the whole screen to the newly installed display.
  c.dirty = true;
}

void InstallClock(platform::Clock* clock) {
  Console& c = State();
  c.clock = clock != nullptr ? clock : &platform::SteadyClock();
  // A time taken from the old clock means nothing to the new one, so it is dropped.
  c.last_present = {};
}

// Installed devices, the clock and the fatal handler stay in place. The values repeat the
// initialisers of Console and must change together with them.
void ResetConsole() {
  Console& c = State();
  c.frame = platform::Frame{};
  c.foreground = 7;
  c.background = 0;
  c.border = 0;
  c.top = 1;
  c.bottom = 24;
  c.row = 1;
  c.column = 1;
  c.dirty = true;
}

void SetFatalHandler(FatalHandler handler) { State().fatal = handler; }

void IllegalFunctionCall() { IllegalCall(); }

const platform::Frame& Screen() {
  // The frame's cursor is otherwise brought up to date just when presenting. The reference is to
  // the live frame, so a caller who wants a snapshot has to copy it.
  SyncCursor();
  return State().frame;
}

int CursorRow() { return State().row; }
int CursorColumn() { return State().column; }
int TextAreaTop() { return State().top; }
int TextAreaBottom() { return State().bottom; }
uint8_t Attribute() { return CurrentAttribute(); }
int BorderColour() { return State().border; }

void SetColour(int foreground) {
  if (!ValidColour(foreground, 0, 0)) return IllegalCall();
  State().foreground = foreground;
}

void SetColour(int foreground, int background) {
  if (!ValidColour(foreground, background, 0)) return IllegalCall();
  State().foreground = foreground;
  State().background = background;
}

void SetColour(int foreground, int background, int border) {
  if (!ValidColour(foreground, background, border)) return IllegalCall();
  Console& c = State();
  c.foreground = foreground;
  c.background = background;
  c.border = border;
}

void SetTextArea(int top, int bottom) {
  if (!(1 <= top && top <= bottom && bottom <= platform::kRows)) return IllegalCall();
  Console& c = State();
  c.top = top;
  c.bottom = bottom;
  c.row = top;
  c.column = 1;
}

void ClearTextArea() {
  ClearArea();
  PresentIfDue();
}

void MoveCursor(int row, int column) {
  Console& c = State();
  // Row 25 is allowed even below the text area, so a hint line can be written there while the area
  // scrolls above it.
  const bool row_ok = (row >= c.top && row <= c.bottom) || row == platform::kRows;
  if (!(row_ok && column >= 1 && column <= kLastColumn)) return IllegalCall();
  c.row = row;
  c.column = column;
}

void ShowCursor(bool shown) {
  Console& c = State();
  c.frame.cursor_visible = shown;
  c.dirty = true;
}

void WriteText(std::string_view text) {
  // The decision is made once for the whole string, with a tab counted as one cell. Text longer
  // than a row still wraps later, in PutGlyph.
  StartLineIfTooLong(static_cast<int>(
      std::count_if(text.begin(), text.end(), [](char ch) { return TakesACell(ch); })));
  for (char ch : text) PutChar(ch);
  PresentIfDue();
}

void WriteGlyphs(std::string_view text) {
  StartLineIfTooLong(static_cast<int>(text.size()));
  for (char ch : text) PutGlyph(ch);
  PresentIfDue();
}

std::string FullWidth(std::string_view text) {
  std::string line(text.substr(0, std::min<std::size_t>(text.size(), kLastColumn)));
  line.resize(kLastColumn, ' ');
  return line;
}

void WriteLine(std::string_view text) {
  WriteText(text);
  // After exactly 80 characters this pays the owed line end, so the cursor moves down one row and
  // not two.
  LineEnd();
  PresentIfDue();
}

void WriteNumber(int number) { WriteLine(FormatNumber(number, true)); }

std::string FormatNumber(int number, bool trailing_blank) {
  std::string text = number < 0 ? "-" : " ";
  // Through long long so the most negative value has a magnitude too.
  const long long magnitude = number < 0 ? -static_cast<long long>(number) : number;
  text += std::to_string(magnitude);
  if (trailing_blank) text += ' ';
  return text;
}

std::string ReadKey() {
  Console& c = State();
  if (c.keyboard == nullptr) return {};
  // Gives a loop that just polls for keys a chance to refresh the display.
  PresentIfDue();
  return c.keyboard->PollKey();
}

std::string WaitKey() {
  Console& c = State();
  // Presents whatever the interval or dirty flag say, because the user must see the screen before
  // answering it.
  PresentNow();
  if (c.keyboard == nullptr) {
    Fatal(base::Status(base::kInternalError, "no keyboard installed"));
    return {};
  }
  return c.keyboard->WaitKey();
}

void Tone(int frequency_hz, int duration_ticks) {
  Console& c = State();
  if (c.speaker != nullptr) c.speaker->Tone(frequency_hz, duration_ticks);
}

void Present() { PresentNow(); }

void DrawFrame() {
  SetColour(kNormalScreen.foreground, kNormalScreen.background, 0);
  ClearArea();
  BRIGHTBG(1);
  SetColour(kFrameUnderlay);
  ClearArea();
  // The area reaches one row into the work area, so the line end after the notice on row 2 moves
  // to row 3 instead of scrolling the banner away.
  SetTextArea(kBannerRow, kWorkAreaTop);
  SetColour(kBanner);
  ClearArea();
  WriteLine(kProgramBanner);
  SetColour(kNotice);
  WriteLine(kPublisherNotice);
  SetTextArea(kWorkAreaTop, kWorkAreaBottom);
  SetColour(kWorkArea);
  ClearTextArea();
}

void BRIGHTBG(int16_t flag) {
  Console& c = State();
  c.frame.bright_backgrounds = flag != 0;
  c.dirty = true;
}

void RestoreScreen() {
  // The area is widened first, since ClearArea blanks nothing outside it.
  SetTextArea(1, platform::kRows);
  SetColour(kNormalScreen.foreground, kNormalScreen.background, 0);
  ClearArea();
  BRIGHTBG(0);
}

}  // namespace ui
