// The program itself in a real terminal: start-up, the frame, the menu,
// leaving, and the state it gives the terminal back in.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

const char* const kCaptions[] = {
    "Search Document Titles for Keyword",
    "Search Document Contents for Keyword",
    "Retrieve Individual Document by Number",
    "Exit to DOS",
};

// Checks every cell of the main menu screen against the frame and menu
// layout, with item `selected` (1..4) under the selector.
void ExpectMenuScreen(const PtyTerminal& term, int selected) {
  // Banner: the two notices from column 1 on light red, the rest of the
  // rows blank on light red.
  const std::string banner = term.RowText(1);
  EXPECT_TRUE(banner.starts_with("Pelmora 1.0")) << banner;
  const std::string notice = term.RowText(2);
  EXPECT_NE(notice.find_first_not_of(' '), std::string::npos);
  const size_t banner_length = banner.find_last_not_of(' ') + 1;
  const size_t notice_length = notice.find_last_not_of(' ') + 1;
  EXPECT_LT(banner_length, 80u);
  EXPECT_LT(notice_length, 80u);
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("banner column " + std::to_string(column));
    EXPECT_EQ(term.Cell(1, column).bg_pc(), 12);
    EXPECT_EQ(term.Cell(2, column).bg_pc(), 12);
    if (column <= static_cast<int>(banner_length)) {
      EXPECT_EQ(term.Cell(1, column).fg_pc(), 10);
    }
    if (column <= static_cast<int>(notice_length)) {
      EXPECT_EQ(term.Cell(2, column).fg_pc(), 0);
    }
  }

  // Work area: rows 3 to 24 light cyan, captions blue from column 25 of rows
  // 9 to 12, the selected one behind ">> " in blue on light red.
  for (int row = 3; row <= 24; ++row) {
    std::string expected(80, ' ');
    const int item = row - 8;
    const bool caption_row = item >= 1 && item <= 4;
    if (caption_row) {
      expected.replace(24, std::string(kCaptions[item - 1]).size(), kCaptions[item - 1]);
      if (item == selected) expected.replace(21, 3, ">> ");
    }
    EXPECT_EQ(term.RowText(row), expected) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(column));
      const CellInfo cell = term.Cell(row, column);
      const int caption_end =
          caption_row ? 24 + static_cast<int>(std::strlen(kCaptions[item - 1])) : 0;
      const bool highlighted = item == selected && column >= 22 && column <= caption_end;
      EXPECT_EQ(cell.bg_pc(), highlighted ? 12 : 11);
      if (caption_row && column >= 22 && column <= caption_end) {
        EXPECT_EQ(cell.fg_pc(), 1);
      }
      EXPECT_FALSE(cell.blink);
    }
  }

  // Hint line: black on light green over all 80 columns.
  EXPECT_EQ(term.RowText(25),
            "Use ↑ ↓ to move selector, RETURN to select, ESC to quit" + std::string(25, ' '));
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("hint column " + std::to_string(column));
    EXPECT_EQ(term.Cell(25, column).fg_pc(), 0);
    EXPECT_EQ(term.Cell(25, column).bg_pc(), 10);
  }
  EXPECT_FALSE(term.CursorVisible());
}

// After the exit sequence: blank, white on black, cursor shown, the
// terminal's modes back, exit status 0.
void ExpectOrderlyExit(PtyTerminal& term) {
  const auto status = term.WaitForExit();
  ASSERT_TRUE(status) << term.Dump();
  EXPECT_EQ(*status, (ExitStatus{true, 0, 0}));
  for (int row = 1; row <= term.rows(); ++row) {
    EXPECT_EQ(term.RowText(row), std::string(static_cast<size_t>(term.columns()), ' '))
        << "row " << row;
    for (int column = 1; column <= term.columns(); ++column) {
      const CellInfo cell = term.Cell(row, column);
      ASSERT_EQ(cell.bg_pc(), 0) << "row " << row << " column " << column << "\n" << term.Dump();
      ASSERT_TRUE(cell.fg_pc() == 7 || cell.fg_pc() == 15) << row << "," << column;
    }
  }
  EXPECT_TRUE(term.CursorVisible());
  EXPECT_FALSE(term.AltScreen());
  const struct termios modes = term.Termios();
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);
}

// The row (9..12) with the ">> " marker; 0 when there is none, or more than
// one (as in the middle of a redraw).
int SelectedRow(const PtyTerminal& term) {
  int found = 0;
  for (int row = 9; row <= 12; ++row) {
    if (term.RowText(row).substr(21, 3) != ">> ") continue;
    if (found != 0) return 0;
    found = row;
  }
  return found;
}

class PelmoraTest : public ::testing::Test {
 protected:
  PelmoraSession session_;
};

TEST_F(PelmoraTest, ShowsFrameAndMenuCellForCell) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(session_.WaitForMenu(*term));
  ExpectMenuScreen(*term, 1);
}

TEST_F(PelmoraTest, UpAndDownMoveTheSelectorAndWrap) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(session_.WaitForMenu(*term));

  const struct {
    Key key;
    int item;
  } steps[] = {
      {Key::kUp, 4},    // from the first caption to the last
      {Key::kDown, 1},  // and from the last back to the first
      {Key::kDown, 2}, {Key::kDown, 3}, {Key::kLeft, 3}, {Key::kRight, 3},
      {Key::kHome, 3}, {Key::kEnd, 3},  {Key::kF2, 3},   {Key::kUp, 2},
  };
  for (const auto& step : steps) {
    term->SendKey(step.key);
    ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 8 + step.item; },
                              "selector on item " + std::to_string(step.item)));
  }
  term->Type("x7");
  term->Settle();
  ExpectMenuScreen(*term, 2);
}

TEST_F(PelmoraTest, EscapeLeavesACleanTerminal) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(session_.WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  ExpectOrderlyExit(*term);
}

TEST_F(PelmoraTest, ExitToDosLeavesACleanTerminal) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(session_.WaitForMenu(*term));
  term->SendKey(Key::kUp);
  ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 12; }, "Exit to DOS selected"));
  term->SendKey(Key::kReturn);
  ExpectOrderlyExit(*term);
}

TEST_F(PelmoraTest, SignalsGiveTheTerminalBack) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    auto term = session_.Start();
    ASSERT_TRUE(term);
    ASSERT_TRUE(session_.WaitForMenu(*term));
    term->Signal(sig);
    const auto status = term->WaitForExit();
    ASSERT_TRUE(status) << "still running after the signal\n" << term->Dump();
    EXPECT_NE(*status, (ExitStatus{true, 0, 0}));
    EXPECT_TRUE(term->CursorVisible());
    EXPECT_FALSE(term->AltScreen());
    const struct termios modes = term->Termios();
    EXPECT_TRUE(modes.c_lflag & ECHO);
    EXPECT_TRUE(modes.c_lflag & ICANON);
  }
}

TEST_F(PelmoraTest, SmallTerminalShowsTheSizeNoticeUntilEnlarged) {
  auto term = session_.Start({}, 24, 80);
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitFor(
      [&] {
        const std::string screen = term->ScreenText();
        return screen.find("80") != std::string::npos && screen.find("25") != std::string::npos &&
               screen.find("80x24") != std::string::npos;
      },
      "a notice naming the size needed and the size there is"));
  EXPECT_EQ(term->ScreenText().find("Exit to DOS"), std::string::npos);

  term->Resize(25, 80);
  ASSERT_TRUE(session_.WaitForMenu(*term));
  ExpectMenuScreen(*term, 1);

  // Keys still work, and shrinking brings the notice back.
  term->SendKey(Key::kDown);
  ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 10; }, "selector on item 2"));
  term->Resize(20, 60);
  ASSERT_TRUE(term->WaitForText("60x20"));
  term->Resize(30, 100);
  ASSERT_TRUE(term->WaitForText("Exit to DOS"));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// utime + stime of `pid`, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks: fields are counted after its ")".
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(PelmoraTest, WaitingForAKeyUsesNoCpu) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(session_.WaitForMenu(*term));
  const long before = CpuTicks(term->pid());
  term->Pump(milliseconds{2000});
  const long used = CpuTicks(term->pid()) - before;
  // A busy wait would use about 200 ticks in these two seconds.
  EXPECT_LE(used, 5) << "ticks used while idle";
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// Terminals with 8 colours show the same screen in the nearest colours they
// have: light red as red, light cyan as cyan.
TEST_F(PelmoraTest, EightColourTerminalsKeepTheLayout) {
  for (const char* type : {"xterm", "linux"}) {
    SCOPED_TRACE(type);
    auto term = session_.Start({}, 25, 80, {{"TERM", type}});
    ASSERT_TRUE(term);
    ASSERT_TRUE(session_.WaitForMenu(*term));
    for (int item = 1; item <= 4; ++item) {
      std::string expected(80, ' ');
      expected.replace(24, std::strlen(kCaptions[item - 1]), kCaptions[item - 1]);
      if (item == 1) expected.replace(21, 3, ">> ");
      EXPECT_EQ(term->RowText(8 + item), expected);
    }
    EXPECT_EQ(term->RowText(25),
              "Use ↑ ↓ to move selector, RETURN to select, ESC to quit" + std::string(25, ' '));
    EXPECT_EQ(term->Cell(1, 1).bg_pc() % 8, 4);
    EXPECT_EQ(term->Cell(3, 1).bg_pc() % 8, 3);
    EXPECT_EQ(term->Cell(9, 22).bg_pc() % 8, 4);
    EXPECT_EQ(term->Cell(9, 25).fg_pc() % 8, 1);
    EXPECT_EQ(term->Cell(25, 1).bg_pc() % 8, 2);
    term->SendKey(Key::kDown);
    ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 10; }, "selector on item 2"));
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

TEST_F(PelmoraTest, UnknownTerminalTypeIsAClearError) {
  auto term = session_.Start({}, 25, 80, {{"TERM", "no-such-terminal"}});
  ASSERT_TRUE(term);
  const auto status = term->WaitForExit();
  ASSERT_TRUE(status) << term->Dump();
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  EXPECT_NE(term->ScreenText().find("no-such-terminal"), std::string::npos) << term->Dump();
  EXPECT_TRUE(term->Termios().c_lflag & ECHO);
  EXPECT_TRUE(term->Termios().c_lflag & ICANON);
}

}  // namespace
}  // namespace testing_support
