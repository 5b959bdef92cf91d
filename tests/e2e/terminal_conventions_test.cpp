// Pelmora as a program among others in a Linux terminal: the size it takes
// from the window, what it does with keys it cannot show the effect of,
// Alt+key and mouse reports that arrive as escape sequences, a viewer
// command that starts with a dash, SIGINT and SIGQUIT while a viewer runs,
// and NO_COLOR.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

constexpr std::string_view kNoticeEnd = "Please enlarge it.";

bool ProcessRuns(pid_t pid) {
  const std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// The row (9..12) the menu's selector stands on; 0 for none or several.
int SelectedRow(const PtyTerminal& term) {
  int found = 0;
  for (int row = 9; row <= 12; ++row) {
    if (term.RowText(row).substr(21, 3) != ">> ") continue;
    if (found != 0) return 0;
    found = row;
  }
  return found;
}

// Waits until the program has read every byte sent to it, keys it drops
// included.
::testing::AssertionResult WaitForInputTaken(PtyTerminal& term) {
  return term.WaitFor([&] { return term.UnreadInput() == 0; }, "the program to read its input");
}

// From the menu: a title search for "e", then RETURN on the first hit,
// which hands the article to the viewer.
::testing::AssertionResult ViewFirstHit(PtyTerminal& term) {
  if (auto field = PelmoraSession::ChooseMenuItem(term, 1); !field) return field;
  term.Type("e\r");
  if (auto list = PelmoraSession::WaitForResultList(term); !list) return list;
  term.SendKey(Key::kReturn);
  return ::testing::AssertionSuccess();
}

class TerminalConventionsTest : public ::testing::Test {
 protected:
  PelmoraSession session_;
};

// The window's own size counts, whatever LINES and COLUMNS say.
TEST_F(TerminalConventionsTest, TheSizeIsTheWindowsNotLinesAndColumns) {
  auto term = session_.Start({}, 24, 80, {{"LINES", "25"}, {"COLUMNS", "80"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForText("80x24."));
  EXPECT_EQ(term->ScreenText().find("Exit to DOS"), std::string::npos) << term->Dump();
  term->Resize(25, 80);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));

  term = session_.Start({}, 25, 80, {{"LINES", "24"}, {"COLUMNS", "79"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_EQ(term->ScreenText().find(kNoticeEnd), std::string::npos) << term->Dump();
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// Behind the notice nothing acts: ESC at the menu would end the program
// unseen, Down move the selector.
TEST_F(TerminalConventionsTest, KeysDoNothingWhileTheSizeNoticeShows) {
  auto term = session_.Start({}, 24, 80);
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForText(kNoticeEnd));
  term->SendKey(Key::kDown);
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(WaitForInputTaken(*term));
  // A resize that leaves it too small: the keys were read before this
  // notice, whichever the program took first.
  term->Resize(24, 81);
  ASSERT_TRUE(term->WaitForText("81x24."));
  term->Resize(25, 80);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_EQ(SelectedRow(*term), 9);
  EXPECT_TRUE(term->Running());
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// ESC and a key in one read is that key with Alt, which does nothing; only
// ESC on its own backs out.
TEST_F(TerminalConventionsTest, AltWithAKeyDoesNothingAndEscapeAloneBacksOut) {
  auto term = session_.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  // Alt+Down as rxvt sends it, Alt+x, Alt+F2 as xterm sends it; then Down.
  term->Send("\x1b\x1b[B");
  term->Send("\x1bx");
  term->Send("\x1b\x1bOQ");
  term->SendKey(Key::kDown);
  ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 10; }, "selector on item 2"));
  term->Settle();
  EXPECT_EQ(SelectedRow(*term), 10);
  term->SendKey(Key::kUp);
  ASSERT_TRUE(term->WaitFor([&] { return SelectedRow(*term) == 9; }, "selector on item 1"));

  ASSERT_TRUE(PelmoraSession::ChooseMenuItem(*term, 1));
  term->Send("\x1bq");
  term->Send("\x1b\x1b[A");
  term->Type("ab");
  ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: AB_"));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// A program before Pelmora left mouse reporting on: clicks arrive as
// escape sequences, in either form and whatever the terminal type says the
// mouse sends, and none of it reaches the field.
TEST_F(TerminalConventionsTest, MouseReportsAreDroppedNeverTyped) {
  for (const char* type : {"xterm-256color", "screen"}) {
    SCOPED_TRACE(type);
    auto term = session_.Start({}, 25, 80, {{"TERM", type}});
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    ASSERT_TRUE(PelmoraSession::ChooseMenuItem(*term, 1));
    term->Type("a");
    term->Send("\x1b[<0;10;5M");  // press and release, as xterm reports them when asked
    term->Send("\x1b[<0;10;5m");
    term->Send("\x1b[M *%");        // the first form: button, column and row as characters
    term->Send("\x1b[<35;70;20M");  // a move
    term->Type("b");
    ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: AB_"));
    term->Settle();
    EXPECT_TRUE(term->RowText(4).starts_with("Enter text to search for: AB___")) << term->Dump();
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

// The viewer command is the interpreter's command, never its option: one
// that starts with a dash is run (and not found) through sh and COMSPEC alike.
TEST_F(TerminalConventionsTest, AViewerCommandThatStartsWithADashIsRunAsACommand) {
  session_.MakeSampleCollection();
  for (const char* comspec : {"", "/bin/bash"}) {
    SCOPED_TRACE(std::string("COMSPEC=") + comspec);
    auto term = session_.Start({"--", "-x"}, 25, 80, {{"COMSPEC", comspec}});
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    ASSERT_TRUE(ViewFirstHit(*term));
    ASSERT_TRUE(term->WaitForRowText(24, "Error: Viewer program -x could not be started"));
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForResultList(*term));
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

// While a viewer runs, Ctrl+C and Ctrl+\ typed reach the viewer alone (it
// has the terminal, in a process group of its own); SIGINT or SIGQUIT sent
// to Pelmora from outside ends it as at any other time: the viewer first,
// its article file gone, the terminal given back.
TEST_F(TerminalConventionsTest, InterruptAndQuitWhileViewing) {
  session_.MakeSampleCollection();
  const std::string viewer = session_ / "noting-viewer";
  WriteFile(viewer,
            "#!/bin/sh\n"
            "echo $$ > '" +
                session_ / "viewer.pid" +
                "'\n"
                "printf '%s' \"$1\" > '" +
                session_ / "viewer.file" +
                "'\n"
                "while :; do sleep 1; done\n",
            /*executable=*/true);
  const auto viewer_started = [&](PtyTerminal& term) {
    return term.WaitFor(
        [&] {
          const auto noted = ReadFile(session_ / "viewer.file");
          return ReadFile(session_ / "viewer.pid") && noted && !noted->empty();
        },
        "the viewer to start");
  };
  const auto forget_viewer = [&] {
    std::remove((session_ / "viewer.pid").c_str());
    std::remove((session_ / "viewer.file").c_str());
  };

  for (const char* typed : {"\x03", "\x1c"}) {
    SCOPED_TRACE(typed[0] == 3 ? "Ctrl+C typed" : "Ctrl+\\ typed");
    forget_viewer();
    auto term = session_.Start({viewer});
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    ASSERT_TRUE(ViewFirstHit(*term));
    ASSERT_TRUE(viewer_started(*term));
    term->Send(typed);
    ASSERT_TRUE(PelmoraSession::WaitForResultList(*term));
    EXPECT_TRUE(term->Running());
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }

  for (int sig : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    forget_viewer();
    auto term = session_.Start({viewer});
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    ASSERT_TRUE(ViewFirstHit(*term));
    ASSERT_TRUE(viewer_started(*term));
    const std::string file = *ReadFile(session_ / "viewer.file");
    const pid_t viewer_pid = std::stoi(*ReadFile(session_ / "viewer.pid"));
    const struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (ProcessRuns(pid)) kill(pid, SIGKILL);
      }
    } reaper{viewer_pid};
    ASSERT_TRUE(FileExists(file));
    term->Signal(sig);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{false, 0, sig}));
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
    EXPECT_FALSE(FileExists(file)) << file;
    EXPECT_FALSE(ProcessRuns(viewer_pid));
  }
}

// NO_COLOR: no colour is sent, and attributes alone tell the selector, the
// work area and a field apart. An empty NO_COLOR asks for nothing.
TEST_F(TerminalConventionsTest, NoColorSendsNoColourAndAttributesStillTell) {
  auto term = session_.Start({}, 25, 80, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const CellInfo cell = term->Cell(row, column);
      ASSERT_TRUE(cell.fg_default && cell.bg_default)
          << "row " << row << " column " << column << "\n"
          << term->Dump();
    }
  }
  const CellInfo selected = term->Cell(9, 25);
  const CellInfo caption = term->Cell(10, 25);
  EXPECT_TRUE(selected.reverse && selected.bold);
  EXPECT_TRUE(caption.reverse && !caption.bold);
  ASSERT_TRUE(PelmoraSession::ChooseMenuItem(*term, 1));
  const CellInfo field = term->Cell(4, 27);
  EXPECT_FALSE(field.reverse);
  EXPECT_TRUE(term->Cell(4, 1).reverse);
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));

  term = session_.Start({}, 25, 80, {{"NO_COLOR", ""}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_EQ(term->Cell(3, 1).bg_pc(), 11);
  EXPECT_FALSE(term->Cell(3, 1).bg_default);
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

}  // namespace
}  // namespace testing_support
