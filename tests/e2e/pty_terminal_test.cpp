// The harness itself, on small shell commands whose output is known.
#include "support/pty_terminal.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

namespace testing_support {
namespace {

// Drives PtyTerminal with short /bin/sh scripts and checks what it reports about cells, cursor,
// modes, size, input and exit. StartShell overwrites options.argv, so a caller sets only the other
// options. When a start fails it records the error text but still returns the null pointer, so
// callers assert the pointer before using it. The script runs alongside the test, so tests wait
// for a marker text or for the exit before they read state.
std::unique_ptr<PtyTerminal> StartShell(const std::string& script, PtyOptions options = {}) {
  options.argv = {"/bin/sh", "-c", script};
  std::string error;
  auto term = PtyTerminal::Start(options, &error);
  EXPECT_TRUE(term) << error;
  return term;
}

TEST(PtyTerminalTest, ColoursResolveToPcColours) {
  // ANSI red foreground, blue background, a 256-colour brown, bold green,
  // reverse video; then defaults.
  auto term = StartShell(
      R"(printf '\033[31mR\033[0;44mB\033[0;38;5;130mX\033[0;1;32mG\033[0;7;31;46mV\033[0mD')");
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(1, "RBXGVD"));
  ASSERT_TRUE(term->WaitForExit());

  EXPECT_EQ(term->Cell(1, 1).fg_pc(), 4);  // ANSI 1 is red: PC colour 4
  // The index stays as the program sent it; only fg_pc() is translated. PC colours swap the red
  // and blue bits, so ANSI 1 (001) becomes PC 4 (100).
  EXPECT_EQ(term->Cell(1, 1).fg_index, 1);
  EXPECT_EQ(term->Cell(1, 2).bg_pc(), 1);  // ANSI 4 is blue: PC colour 1
  EXPECT_EQ(term->Cell(1, 3).fg_pc(), 6);  // xterm 130 is nearest brown
  EXPECT_EQ(term->Cell(1, 3).fg_index, 130);
  // ANSI 2 is green in both orders, and bold adds 8: 2 + 8 = 10.
  EXPECT_EQ(term->Cell(1, 4).fg_pc(), 10);  // bold brightens, as in xterm
  EXPECT_TRUE(term->Cell(1, 4).bold);
  // Sent as 31;46, red on cyan. Reverse video swaps the two, so ANSI 6 becomes foreground 3 and
  // ANSI 1 becomes background 4.
  EXPECT_EQ(term->Cell(1, 5).fg_pc(), 3);  // reversed: cyan on red
  EXPECT_EQ(term->Cell(1, 5).bg_pc(), 4);
  const CellInfo plain = term->Cell(1, 6);
  EXPECT_TRUE(plain.fg_default);
  EXPECT_TRUE(plain.bg_default);
  EXPECT_EQ(plain.fg_pc(), 7);
  EXPECT_EQ(plain.bg_pc(), 0);
}

TEST(PtyTerminalTest, NearestPcColourTable) {
  // Each palette entry must map back to its own index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(NearestPcColour(VgaColour(i)), i) << i;
  const struct {
    Rgb rgb;
    int pc;
  } cases[] = {
      {{0xAF, 0x5F, 0x00}, 6},   // xterm's nearest to brown
      {{0x5F, 0xFF, 0xFF}, 11},  // light cyan
      {{0xFF, 0x5F, 0x5F}, 12},  // light red
      {{0x58, 0x58, 0x58}, 8},   // a grey of the ramp
      {{0x00, 0x00, 0xAF}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestPcColour(c.rgb), c.pc) << c.rgb;
}

TEST(PtyTerminalTest, RowTextIsUtf8GlyphsAndCursorFollows) {
  auto term = StartShell(R"(printf 'ab\342\206\221\342\226\222\n\033[3;10Hx'; exec sleep 300)");
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(3, "x"));
  EXPECT_EQ(term->RowText(1), "ab↑▒" + std::string(76, ' '));
  EXPECT_EQ(term->Cell(1, 3).glyph, "↑");
  EXPECT_EQ(term->Cell(1, 3).code_point, U'↑');
  EXPECT_EQ(term->Cell(3, 10).glyph, "x");
  EXPECT_EQ(term->CursorRow(), 3);
  EXPECT_EQ(term->CursorColumn(), 11);
  EXPECT_TRUE(term->CursorVisible());
  term->Send("\033");  // nothing reads it; the shell sleeps on
  term->Signal(SIGKILL);
}

TEST(PtyTerminalTest, CursorVisibilityAndAlternateScreen) {
  auto term = StartShell(R"(printf '\033[?1049h\033[?25lALT'; exec sleep 300)");
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForText("ALT"));
  EXPECT_FALSE(term->CursorVisible());
  EXPECT_TRUE(term->AltScreen());

  // As in xterm, leaving the alternate screen does not hide a cursor that
  // was shown in it.
  auto back = StartShell(R"(printf '\033[?25l\033[?1049h\033[?25h\033[?1049lMAIN')");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->WaitForText("MAIN"));
  EXPECT_TRUE(back->CursorVisible());
  EXPECT_FALSE(back->AltScreen());
}

TEST(PtyTerminalTest, ExitStatusAndSignals) {
  auto term = StartShell("exit 3");
  ASSERT_TRUE(term);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 3, 0}));

  // With exec, sleep takes over the shell's process, so the signal reaches sleep itself and the
  // status shows its death by SIGTERM.
  auto sleeper = StartShell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  // A wait that times out yields no status and leaves the process to be waited for again below.
  EXPECT_FALSE(sleeper->WaitForExit(milliseconds{100}));
  sleeper->Signal(SIGTERM);
  EXPECT_EQ(sleeper->WaitForExit(), (ExitStatus{false, 0, SIGTERM}));
}

TEST(PtyTerminalTest, ProgramThatCannotStartIsReported) {
  std::string error;
  PtyOptions options;
  options.argv = {"/nonexistent/program"};
  EXPECT_FALSE(PtyTerminal::Start(options, &error));
  EXPECT_NE(error.find("/nonexistent/program"), std::string::npos) << error;
}

TEST(PtyTerminalTest, KeysAreSentAsXtermSendsThem) {
  TempDir dir;
  const struct {
    const char* setup;  // escape sequences the program sends first
    Key key;
    std::string bytes;
  } cases[] = {
      {"", Key::kUp, "\x1b[A"},
      {"\\033[?1h", Key::kUp, "\x1bOA"},  // application cursor keys
      {"\\033[?1h", Key::kDown, "\x1bOB"},
      {"", Key::kF1, "\x1bOP"},
      {"", Key::kPageDown, "\x1b[6~"},
      {"", Key::kEscape, "\x1b"},
      {"", Key::kReturn, "\r"},
  };
  for (const auto& c : cases) {
    // Raw mode passes ESC on without waiting for a line end and keeps "\r" from turning into "\n".
    // head exits after exactly the expected number of bytes, 3 for "\x1bOA", so a key that sends
    // too few makes the wait for the exit fail.
    auto term = StartShell(std::string("stty raw -echo; printf '") + c.setup + "READY'; head -c " +
                           std::to_string(c.bytes.size()) + " > " + (dir / "keys"));
    ASSERT_TRUE(term);
    // READY follows both stty and the setup sequences; a key sent sooner could meet the wrong
    // modes.
    ASSERT_TRUE(term->WaitForText("READY"));
    term->SendKey(c.key);
    ASSERT_TRUE(term->WaitForExit());
    EXPECT_EQ(ReadFile(dir / "keys"), c.bytes) << c.setup << " key " << static_cast<int>(c.key);
  }
}

TEST(PtyTerminalTest, AnswersDeviceAttributeQueries) {
  TempDir dir;
  // head blocks until the terminal answers the query, and only the first three bytes of the reply
  // are compared.
  auto term = StartShell("stty raw -echo; printf '\\033[c'; head -c 3 > " + (dir / "reply"));
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForExit());
  EXPECT_EQ(ReadFile(dir / "reply"), "\x1b[?");
}

TEST(PtyTerminalTest, TerminalModesReadableAfterExit) {
  auto cooked = StartShell("exit 0");
  ASSERT_TRUE(cooked);
  ASSERT_TRUE(cooked->WaitForExit());
  EXPECT_TRUE(cooked->Termios().c_lflag & ECHO);
  EXPECT_TRUE(cooked->Termios().c_lflag & ICANON);

  // stty changes the terminal device and not the shell, so the cleared flags outlast the process.
  auto raw = StartShell("stty -echo -icanon");
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->WaitForExit());
  EXPECT_FALSE(raw->Termios().c_lflag & ECHO);
  EXPECT_FALSE(raw->Termios().c_lflag & ICANON);
}

TEST(PtyTerminalTest, ResizeReachesTheProgram) {
  PtyOptions options;
  options.rows = 24;
  auto term = StartShell("trap 'stty size; exit 0' WINCH; stty size; while :; do sleep 0.05; done",
                         options);
  ASSERT_TRUE(term);
  // The trap is set before the first size is printed. Resizing earlier could lose the signal,
  // which is ignored by default, and the loop would never end.
  ASSERT_TRUE(term->WaitForRowText(1, "24 80"));
  term->Resize(30, 100);
  EXPECT_EQ(term->rows(), 30);
  ASSERT_TRUE(term->WaitForRowText(2, "30 100"));
  // Counts bytes, which equal columns here because the row is plain ASCII.
  EXPECT_EQ(term->RowText(2).size(), 100u);
  EXPECT_TRUE(term->WaitForExit());
}

TEST(PtyTerminalTest, WorkingDirectoryAndEnvironment) {
  TempDir dir;
  PtyOptions options;
  options.cwd = dir.path();
  options.env["PELMORA_PROBE"] = "probe-value";
  auto term = StartShell(R"(echo "$PWD|$TERM|${COMSPEC-none}|$PELMORA_PROBE")", options);
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForExit());
  // The 36 is 32 characters after the path plus 4 blanks, which show that nothing follows. "none"
  // appears only if COMSPEC is unset, not merely empty.
  EXPECT_EQ(term->RowText(1).substr(0, dir.path().size() + 36),
            dir.path() + "|xterm-256color|none|probe-value" + std::string(4, ' '));
}

TEST(PtyTerminalTest, InputNobodyReadsFailsInsteadOfHanging) {
  PtyOptions options;
  options.input_timeout = milliseconds{200};
  auto term = StartShell("stty raw; exec sleep 30", options);
  ASSERT_TRUE(term);
  // One mebibyte is far more than a terminal's input queue holds, so Send cannot finish and has to
  // give up after the 200 ms set above.
  const std::string flood(1 << 20, 'x');
  // The macro absorbs the expected failure; without it this test itself would fail.
  EXPECT_NONFATAL_FAILURE(term->Send(flood), "it reads no input");
}

TEST(PtyTerminalTest, FailedWaitShowsTheScreen) {
  auto term = StartShell("printf 'hello there'; exec sleep 300");
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForText("hello"));
  const auto result = term->WaitForText("never shown", milliseconds{100});
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find(" 1 |hello there"), std::string::npos)
      << result.message();
}

}  // namespace
}  // namespace testing_support
