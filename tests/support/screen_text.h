// Reading the virtual screen in tests, and a console wired to fakes.
//
//   #include "support/screen_text.h"
//
//   class TitleSearchTest : public testing_support::FramedConsoleTest {};
//
//   TEST_F(TitleSearchTest, PromptsForKeyword) {
//     keyboard.Type("disk\r");          // keys the code under test will read
//     ...                               // run it
//     EXPECT_EQ(RowText(4).substr(0, 9), "Keyword: ");
//     EXPECT_EQ(Attr(4, 1), ui::AttributeOf(16, 3));
//     EXPECT_EQ(speaker.tones.size(), 3u);
//     EXPECT_EQ(RowText(keyboard.last_seen(), 25), ...);  // while it waited
//   }
//
// ConsoleTest: a fresh console as at program start (text area rows 1 to 24),
// wired to `keyboard`, `speaker` and `display` (tests/support/fakes.h), and
// paced by `clock`, a FakeClock that moves only when the test moves it: no
// present comes from the passing of time unless the test advances it
// (clock.Advance(ui::kPresentInterval)).
// `keyboard` is a ScreenKeyboard: keyboard.screens_at_wait holds the screen
// as it stood at each wait for a key (keyboard.last_seen() the latest), which
// is what the user saw; RowText(keyboard.last_seen(), 25) reads one row.
// The display gets presents at every wait and, as the clock moves, during
// long work, so read what the user saw from the keyboard's record, never
// from the order of the display's frames.
// FramedConsoleTest: the same after DrawFrame, as every menu, search and
// browser screen finds it (text area 3 to 25, colour 16 on 3); the fakes'
// records are cleared after the frame is drawn.
//
// In both, an "Illegal function call" (or any other fatal stop of the console)
// throws testing_support::FatalStop instead of ending the test program:
//   EXPECT_THROW(ui::MoveCursor(26, 1), testing_support::FatalStop);
// A FakeKeyboard that runs out of keys while the code waits throws
// std::runtime_error, so a test never hangs.
//
// Outside a gtest fixture, a ConsoleSession object does the same wiring for
// its lifetime.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/display.h"
#include "support/fakes.h"
#include "ui/console.h"

namespace platform {
// Failing cell comparisons print as {'A' 0x1F}.
inline void PrintTo(const Cell& cell, std::ostream* os) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", cell.attr);
  *os << "{";
  if (cell.ch >= 32 && cell.ch < 127) {
    *os << "'" << static_cast<char>(cell.ch) << "'";
  } else {
    *os << static_cast<int>(cell.ch);
  }
  *os << " " << hex << "}";
}
}  // namespace platform

namespace testing_support {

// Thrown by the fatal handler that the fixtures install.
struct FatalStop : std::runtime_error {
  explicit FatalStop(const base::Status& s) : std::runtime_error(s.Message()), code(s.code()) {}
  int code;
};

inline void ThrowFatalStop(const base::Status& status) { throw FatalStop(status); }

// The 80 character bytes of `row` (1..25) of `frame`, blanks included.
inline std::string RowText(const platform::Frame& frame, int row) {
  std::string text;
  for (int col = 1; col <= platform::kColumns; ++col) {
    text += static_cast<char>(frame.at(row, col).ch);
  }
  return text;
}

// The same of the virtual screen as it stands.
inline std::string RowText(int row) { return RowText(ui::Screen(), row); }

// A FakeKeyboard that also keeps the screen as it stood at each wait for a
// key: what the user saw when pressing that key.
class ScreenKeyboard : public FakeKeyboard {
 public:
  std::string WaitKey() override {
    screens_at_wait.push_back(ui::Screen());
    return FakeKeyboard::WaitKey();
  }
  // The screen at the latest wait.
  const platform::Frame& last_seen() const { return screens_at_wait.back(); }
  std::vector<platform::Frame> screens_at_wait;
};

// Rows `first` to `last`, trailing blanks of each row removed, one "\n" after
// each row: easy to compare with a literal block.
inline std::string ScreenText(int first = 1, int last = platform::kRows) {
  std::string block;
  for (int row = first; row <= last; ++row) {
    std::string text = RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    block += text + "\n";
  }
  return block;
}

// The attribute byte of one cell.
inline uint8_t Attr(int row, int col) { return ui::Screen().at(row, col).attr; }

// True when every cell of `row` of `frame` from column `first` to `last` has
// `attr`.
inline bool RowHasAttr(const platform::Frame& frame, int row, uint8_t attr, int first = 1,
                       int last = platform::kColumns) {
  for (int col = first; col <= last; ++col) {
    if (frame.at(row, col).attr != attr) return false;
  }
  return true;
}

// The same of the virtual screen as it stands.
inline bool RowHasAttr(int row, uint8_t attr, int first = 1, int last = platform::kColumns) {
  return RowHasAttr(ui::Screen(), row, attr, first, last);
}

// Wires the console to fakes and resets it; undoes the wiring on destruction.
class ConsoleSession {
 public:
  explicit ConsoleSession(bool draw_frame = false) {
    ui::ResetConsole();
    ui::SetFatalHandler(&ThrowFatalStop);
    ui::InstallConsole(&keyboard, &speaker, &display);
    ui::InstallClock(&clock);
    if (draw_frame) {
      ui::DrawFrame();
      speaker.tones.clear();
      display.presents = 0;
    }
  }
  ~ConsoleSession() {
    ui::InstallConsole(nullptr, nullptr, nullptr);
    ui::InstallClock(nullptr);
    ui::SetFatalHandler(nullptr);
    ui::ResetConsole();
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  ScreenKeyboard keyboard;
  FakeSpeaker speaker;
  FakeDisplay display;
  FakeClock clock;
};

class ConsoleTest : public ::testing::Test {
 protected:
  explicit ConsoleTest(bool draw_frame = false)
      : session_(draw_frame),
        keyboard(session_.keyboard),
        speaker(session_.speaker),
        display(session_.display),
        clock(session_.clock) {}

 private:
  ConsoleSession session_;  // declared first: the references below point into it

 protected:
  ScreenKeyboard& keyboard;
  FakeSpeaker& speaker;
  FakeDisplay& display;
  FakeClock& clock;
};

class FramedConsoleTest : public ConsoleTest {
 protected:
  FramedConsoleTest() : ConsoleTest(true) {}
};

}  // namespace testing_support
