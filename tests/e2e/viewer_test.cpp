// The default viewer, run on a file in a real terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include "support/pty_terminal.h"

namespace testing_support {
namespace {

class ViewerTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyTerminal> StartViewer(std::vector<std::string> args) {
    PtyOptions options;
    options.argv = {BinDir() + "/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    std::string error;
    auto term = PtyTerminal::Start(options, &error);
    EXPECT_TRUE(term) << error;
    return term;
  }

  // An article file as the program writes it: CR LF line ends.
  void WriteArticle(const std::string& name, int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "Line number " + std::to_string(i) + "\r\n";
    WriteFile(dir_ / name, text);
  }

  TempDir dir_;
};

TEST_F(ViewerTest, ShowsTheFileInTheProgramLook) {
  WriteArticle("Q123.TXT", 40);
  auto term = StartViewer({"Q123.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of 40  57%"));
  term->Settle();

  EXPECT_EQ(term->RowText(1), " Q123.TXT" + std::string(71, ' '));
  EXPECT_EQ(term->RowText(2), "Line number 1" + std::string(67, ' '));  // no CR glyph
  EXPECT_EQ(term->RowText(24).substr(0, 14), "Line number 23");
  EXPECT_NE(term->RowText(25).find("↑ ↓ PgUp PgDn Home End to move, ESC to quit"),
            std::string::npos);
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(term->Cell(1, column).fg_pc(), 10);
    EXPECT_EQ(term->Cell(1, column).bg_pc(), 12);
    EXPECT_EQ(term->Cell(2, column).fg_pc(), 0);
    EXPECT_EQ(term->Cell(2, column).bg_pc(), 11);
    EXPECT_EQ(term->Cell(25, column).fg_pc(), 0);
    EXPECT_EQ(term->Cell(25, column).bg_pc(), 10);
  }
  EXPECT_FALSE(term->CursorVisible());
}

TEST_F(ViewerTest, KeysMoveThroughTheFile) {
  WriteArticle("Q7.TXT", 40);
  auto term = StartViewer({"Q7.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of 40"));

  const struct {
    Key key;
    const char* first_row;
    const char* status;
  } steps[] = {
      {Key::kDown, "Line number 2 ", "Line 2-24 of 40  60%"},
      {Key::kPageDown, "Line number 18 ", "Line 18-40 of 40  100%"},
      {Key::kUp, "Line number 17 ", "Line 17-39 of 40  97%"},
      {Key::kHome, "Line number 1 ", "Line 1-23 of 40  57%"},
      {Key::kEnd, "Line number 18 ", "Line 18-40 of 40  100%"},
      {Key::kPageUp, "Line number 1 ", "Line 1-23 of 40  57%"},
  };
  for (const auto& step : steps) {
    term->SendKey(step.key);
    ASSERT_TRUE(term->WaitForRowText(25, step.status)) << step.status;
    term->Settle();
    EXPECT_EQ(term->RowText(2).substr(0, std::string(step.first_row).size()), step.first_row);
  }

  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  const struct termios modes = term->Termios();
  EXPECT_TRUE(modes.c_lflag & ECHO);
  EXPECT_TRUE(modes.c_lflag & ICANON);
  EXPECT_TRUE(term->CursorVisible());
}

TEST_F(ViewerTest, ControlAndHighBytesShowAsGlyphs) {
  WriteFile(dir_ / "Q9.TXT", std::string("a\x01\x18\x19\x1b[31m\xb0\xdb\x82\xe9\rb\r\n"));
  auto term = StartViewer({"Q9.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-1 of 1"));
  term->Settle();
  // The ESC byte is drawn, so "[31m" stays visible text and colours nothing;
  // a CR that ends no line is a note glyph.
  EXPECT_TRUE(term->RowText(2).starts_with("a☺↑↓←[31m░█éΘ♪b ")) << term->Dump();
  EXPECT_EQ(term->Cell(2, 6).fg_pc(), 0);
  term->Type("q");
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

TEST_F(ViewerTest, MissingFileIsAClearError) {
  auto term = StartViewer({"Q404.TXT"});
  ASSERT_TRUE(term);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 1, 0}));
  EXPECT_NE(term->ScreenText().find("viewer: cannot read Q404.TXT: No such file or directory"),
            std::string::npos)
      << term->Dump();
}

TEST_F(ViewerTest, SigtermGivesTheTerminalBack) {
  WriteArticle("Q1.TXT", 3);
  auto term = StartViewer({"Q1.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-3 of 3"));
  term->Signal(SIGTERM);
  const auto status = term->WaitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(term->Termios().c_lflag & ECHO);
  EXPECT_TRUE(term->Termios().c_lflag & ICANON);
  EXPECT_TRUE(term->CursorVisible());
}

}  // namespace
}  // namespace testing_support
