// The default viewer, run on a file in a real terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

class ViewerTest : public ::testing::Test {
 protected:
  std::unique_ptr<PtyTerminal> StartViewer(std::vector<std::string> args,
                                           std::map<std::string, std::optional<std::string>> env = {
                                               {"PELMORA_KEYWORD", std::nullopt}}) {
    PtyOptions options;
    options.argv = {BinDir() + "/pelmora-viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.path();
    options.env = std::move(env);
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
  EXPECT_NE(term->RowText(25).find("/ find  ? help  q quit"), std::string::npos);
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

// A damaged article can claim gigabytes of zero fill: the viewer takes in
// only the first 16 MiB and says how much it left out, so its memory stays
// bounded whatever the file's size.
TEST_F(ViewerTest, AHugeFileIsShownInPartAndSaysSo) {
  const std::string path = dir_ / "Q9.TXT";
  WriteFile(path, "First line\r\n");
  const std::uintmax_t size = 3ull << 30;  // sparse: no disk space taken
  std::filesystem::resize_file(path, size);
  auto term = StartViewer({"Q9.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(2, "First line"));
  term->SendKey(Key::kEnd);
  const std::string notice =
      "[The remaining " + std::to_string(size - (16u << 20)) + " bytes of this file are not shown]";
  ASSERT_TRUE(term->WaitForText(notice)) << term->Dump();
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// A file longer than the part read for the first page (64 KiB): the first
// page, then the whole file counted and reachable, every line once.
TEST_F(ViewerTest, ALongFileShowsItsFirstPageThenAllOfIt) {
  WriteArticle("Q8.TXT", 20000);  // about 350 KiB
  auto term = StartViewer({"Q8.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, " Line 1-23 of 20000  0%")) << term->Dump();
  EXPECT_EQ(term->RowText(2).substr(0, 14), "Line number 1 ");
  EXPECT_EQ(term->RowText(24).substr(0, 15), "Line number 23 ");
  term->SendKey(Key::kEnd);
  ASSERT_TRUE(term->WaitForRowText(25, " Line 19978-20000 of 20000  100%")) << term->Dump();
  term->Settle();
  EXPECT_EQ(term->RowText(24).substr(0, 18), "Line number 20000 ");
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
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
  EXPECT_NE(
      term->ScreenText().find("pelmora-viewer: cannot read Q404.TXT: No such file or directory"),
      std::string::npos)
      << term->Dump();
}

// 100 lines; the keyword on lines 45 (twice), 60 and 95, "GPL" on 30 and 70.
// `line_end` is CR LF as in an article file, or LF as in a source.
std::string LicenseText(std::string_view line_end = "\r\n") {
  std::string text;
  for (int i = 1; i <= 100; ++i) {
    text += "Line number " + std::to_string(i);
    if (i == 45) text += " under CC-BY-SA, see cc-by-sa";
    if (i == 60 || i == 95) text += " Cc-By-Sa";
    if (i == 30 || i == 70) text += " GPL";
    text += line_end;
  }
  return text;
}

// The columns of `row` whose cell shows `bg` (a PC colour), as a string of
// their glyphs.
std::string GlyphsOnBackground(const PtyTerminal& term, int row, int bg) {
  std::string glyphs;
  for (int column = 1; column <= 80; ++column) {
    if (term.Cell(row, column).bg_pc() == bg) glyphs += term.Cell(row, column).glyph;
  }
  return glyphs;
}

TEST_F(ViewerTest, OpensAtTheKeywordWithEveryOccurrenceHighlighted) {
  WriteFile(dir_ / "Q45.TXT", LicenseText());
  auto term = StartViewer({"Q45.TXT"}, {{"PELMORA_KEYWORD", "CC-BY-SA"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 45-67 of 100  67%  \"CC-BY-SA\" 1 of 4"));
  term->Settle();
  EXPECT_TRUE(term->RowText(2).starts_with("Line number 45 under CC-BY-SA, see cc-by-sa "))
      << term->Dump();
  // The one gone to is white on light red, the others black on yellow, the
  // rest of the text as ever.
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 12), "CC-BY-SA");
  EXPECT_EQ(term->Cell(2, 22).fg_pc(), 15);
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 14), "cc-by-sa");
  EXPECT_EQ(term->Cell(2, 37).fg_pc(), 0);
  EXPECT_EQ(GlyphsOnBackground(*term, 17, 14), "Cc-By-Sa");  // line 60
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 11).substr(0, 20), "Line number 45 under");

  // Without the variable the same file opens at line 1, nothing highlighted.
  term->Type("q");
  ASSERT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  term = StartViewer({"Q45.TXT"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of 100  23%"));
  term->Settle();
  for (int row = 2; row <= 24; ++row) EXPECT_EQ(GlyphsOnBackground(*term, row, 11).size(), 80u);
}

TEST_F(ViewerTest, SlashNAndCapitalNMoveBetweenOccurrences) {
  WriteFile(dir_ / "Q30.TXT", LicenseText());
  auto term = StartViewer({"Q30.TXT"}, {{"PELMORA_KEYWORD", "CC-BY-SA"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(term->WaitForRowText(25, "\"CC-BY-SA\" 1 of 4"));

  term->Type("n");  // the second one on the same line
  ASSERT_TRUE(term->WaitForRowText(25, "\"CC-BY-SA\" 2 of 4"));
  term->Settle();
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 12), "cc-by-sa");
  term->Type("n");
  ASSERT_TRUE(term->WaitForRowText(25, "Line 60-82 of 100"));

  // The prompt takes row 25, the cursor after it.
  term->Type("/");
  ASSERT_TRUE(term->WaitFor([&] { return term->RowText(25).starts_with("/ "); }, "the prompt"));
  term->Settle();
  EXPECT_TRUE(term->CursorVisible());
  EXPECT_EQ(term->CursorRow(), 25);
  EXPECT_EQ(term->CursorColumn(), 2);
  term->Type("gpl");
  ASSERT_TRUE(term->WaitFor([&] { return term->RowText(25).starts_with("/gpl "); }, "typed"));
  term->SendKey(Key::kReturn);  // from the top of the screen on: line 70
  ASSERT_TRUE(term->WaitForRowText(25, "Line 70-92 of 100  92%  \"GPL\" 2 of 2"));
  term->Settle();
  EXPECT_FALSE(term->CursorVisible());
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 12), "GPL");

  const struct {
    const char* key;
    const char* status;
    const char* first_row;
  } steps[] = {
      {"N", "Line 30-52 of 100  52%  \"GPL\" 1 of 2", "Line number 30 GPL"},
      {"N", "No further \"GPL\" above", "Line number 30 GPL"},
      {"n", "Line 70-92 of 100  92%  \"GPL\" 2 of 2", "Line number 70 GPL"},
      {"g", "Line 1-23 of 100", "Line number 1 "},
      {"G", "Line 78-100 of 100", "Line number 78 "},
      {"?", "j k ↑↓ line  Space b page", "Line number 78 "},
  };
  for (const auto& step : steps) {
    term->Type(step.key);
    ASSERT_TRUE(term->WaitForRowText(25, step.status)) << step.key;
    term->Settle();
    EXPECT_TRUE(term->RowText(2).starts_with(step.first_row)) << step.key << term->Dump();
  }
  term->Type("q");
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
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

// As a pager in a pipeline: the text from standard input, a pipe or a file
// given with "<", the keys from the terminal all the same.
TEST_F(ViewerTest, ReadsStandardInputWithTheKeysFromTheTerminal) {
  WriteArticle("Q8.TXT", 40);
  for (const char* script : {"cat Q8.TXT | exec \"$0\"", "exec \"$0\" - < Q8.TXT"}) {
    SCOPED_TRACE(script);
    PtyOptions options;
    options.argv = {"/bin/sh", "-c", script, BinDir() + "/pelmora-viewer"};
    options.cwd = dir_.path();
    options.env = {{"PELMORA_KEYWORD", std::nullopt}};
    std::string error;
    auto term = PtyTerminal::Start(options, &error);
    ASSERT_TRUE(term) << error;
    ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of 40  57%")) << term->Dump();
    EXPECT_EQ(term->RowText(1).substr(0, 18), " (standard input) ");
    term->SendKey(Key::kEnd);
    ASSERT_TRUE(term->WaitForRowText(25, "Line 18-40 of 40  100%")) << term->Dump();
    EXPECT_EQ(term->RowText(24).substr(0, 15), "Line number 40 ");
    term->Type("q");
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

// The program with the viewer that comes with it, on a collection of two
// articles, started with no build directory on PATH: it must find the viewer
// beside itself.
class ViewerJourneyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(session_ / "articles");
    WriteFile(session_ / "articles/4711.txt",
              "Number: 4711\nTitle: Fonts under CC-BY-SA\nProduct: Example Writer\n"
              "Version: 2.1\nOS: Linux\n\n" +
                  LicenseText("\n"));
    WriteFile(session_ / "articles/42.txt",
              "Number: 42\nTitle: Modem drops the line\nProduct: Example Comm\nVersion: 3.0\n"
              "OS: OS/2\n\nThe modem and the printer\n");
    std::string output;
    ASSERT_EQ(session_.RunTorvdb({"build", "articles"}, &output), 0) << output;
  }

  std::unique_ptr<PtyTerminal> StartAtMenu(std::vector<std::string> args = {}) {
    auto term = session_.Start(std::move(args), 25, 80,
                               {{"PATH", "/usr/bin:/bin"}, {"PELMORA_KEYWORD", std::nullopt}});
    if (term && !PelmoraSession::WaitForMenu(*term)) {
      ADD_FAILURE() << "no menu\n" << term->Dump();
      return nullptr;
    }
    return term;
  }

  // From the menu, runs item `item` (1, 2 or 3) and types `text` into its field.
  static ::testing::AssertionResult Run(PtyTerminal& term, int item, const std::string& text) {
    for (int i = 1; i < item; ++i) term.SendKey(Key::kDown);
    auto moved = term.WaitFor([&] { return term.RowText(8 + item).substr(21, 3) == ">> "; },
                              "selector on item " + std::to_string(item));
    if (!moved) return moved;
    term.SendKey(Key::kReturn);
    auto shown = term.WaitForRowText(
        4, item == 3 ? "Enter Document number: Q" : "Enter text to search for: ");
    if (!shown) return shown;
    term.Settle();
    term.Type(text + "\r");
    return ::testing::AssertionSuccess();
  }

  // True when no text cell of the viewer shows a highlight colour.
  static bool NothingHighlighted(const PtyTerminal& term) {
    for (int row = 2; row <= 24; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (term.Cell(row, column).bg_pc() != 11) return false;
      }
    }
    return true;
  }

  PelmoraSession session_;
};

TEST_F(ViewerJourneyTest, RetrievalByNumberShowsTheArticleInTheViewerBesideTheProgram) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Run(*term, 3, "4711"));
  ASSERT_TRUE(term->WaitForRowText(1, " Q4711.TXT"));
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of "));
  term->Settle();
  EXPECT_TRUE(term->RowText(2).starts_with("Line number 1 ")) << term->Dump();
  EXPECT_TRUE(NothingHighlighted(*term)) << term->Dump();
  term->Type("q");
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// A pilcrow and a section sign from a UTF-8 source are the code page's
// glyphs 0x14 and 0x15: the list and the viewer draw them as themselves.
TEST_F(ViewerJourneyTest, PilcrowAndSectionSignShowInTheListAndTheViewer) {
  std::filesystem::create_directories(session_ / "more");
  WriteFile(session_ / "more/77.txt",
            "Number: 77\nTitle: Options \u00a7 3\nProduct: P\nVersion: 1\nOS: O\n\n"
            "Heading \u00b6\n\u00a7 4 and \u00b6 5\n");
  std::string output;
  ASSERT_EQ(session_.RunTorvdb({"add", "more"}, &output), 0) << output;
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Run(*term, 1, "OPTIONS"));
  ASSERT_TRUE(term->WaitFor(
      [&] { return term->ScreenText().find("Options \u00a7 3") != std::string::npos; },
      "the title in the list"));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(1, " Q77.TXT"));
  // The title's keyword is not in the body: the viewer says so at the foot.
  ASSERT_TRUE(term->WaitForRowText(25, " \"OPTIONS\" is not in this file"));
  term->Settle();
  EXPECT_TRUE(term->RowText(2).starts_with("Heading \u00b6 ")) << term->Dump();
  EXPECT_TRUE(term->RowText(3).starts_with("\u00a7 4 and \u00b6 5 ")) << term->Dump();
  term->Type("q");
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

TEST_F(ViewerJourneyTest, AViewerNamedOnTheCommandLineRunsAsGiven) {
  // Only the default is looked for beside the program: "pelmora-viewer"
  // given by name is looked for on PATH alone, where there is none.
  auto term = StartAtMenu({"pelmora-viewer"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Run(*term, 3, "4711"));
  ASSERT_TRUE(
      term->WaitForRowText(24, "Error: Viewer program pelmora-viewer could not be started"));
}

TEST_F(ViewerJourneyTest, WordsAfterTheOptionsAreTheViewerCommand) {
  // Options after the viewer's name are the viewer's.
  auto term = StartAtMenu({session_.InstallRecordingViewer(), "-R", "--help"});
  ASSERT_TRUE(term);
  ASSERT_TRUE(Run(*term, 3, "4711"));
  ASSERT_TRUE(term->WaitFor([&] { return session_.ViewerRuns().size() == 1; }, "the viewer run"));
  EXPECT_TRUE(session_.ViewerRuns()[0].starts_with("[-R][--help][/")) << session_.ViewerRuns()[0];
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  ASSERT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));

  // After "--" even a dash starts the command: the program runs, no help.
  term = StartAtMenu({"--", "--help"});
  ASSERT_TRUE(term);
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

TEST_F(ViewerJourneyTest, SearchesOpenTheViewerAtTheFirstOccurrence) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Run(*term, 2, "cc-by-sa"));
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->Settle();
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(1, " Q4711.TXT"));
  ASSERT_TRUE(term->WaitForRowText(25, "Line 45-67 of 116  57%  \"CC-BY-SA\" 1 of 4"));
  term->Settle();
  EXPECT_TRUE(term->RowText(2).starts_with("Line number 45 under CC-BY-SA")) << term->Dump();
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 12), "CC-BY-SA");
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 14), "cc-by-sa");
  term->Type("nn");
  ASSERT_TRUE(term->WaitForRowText(25, "Line 60-82 of 116  70%  \"CC-BY-SA\" 3 of 4"));
  term->Type("N");
  ASSERT_TRUE(term->WaitForRowText(25, "Line 45-67 of 116  57%  \"CC-BY-SA\" 2 of 4"));

  // The same after a title search.
  term->Type("q");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(Run(*term, 1, ""));  // the field keeps the keyword
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->Settle();
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(25, "Line 45-67 of 116  57%  \"CC-BY-SA\" 1 of 4"));
  term->Settle();
  EXPECT_EQ(GlyphsOnBackground(*term, 2, 12), "CC-BY-SA");

  // Back in the list, and then by number: the viewer gets no keyword.
  term->Type("q");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(Run(*term, 3, "4711"));
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-23 of 116"));
  term->Settle();
  EXPECT_TRUE(NothingHighlighted(*term)) << term->Dump();
  EXPECT_EQ(term->RowText(25).find("CC-BY-SA"), std::string::npos) << term->Dump();
  term->Type("q");
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

}  // namespace
}  // namespace testing_support
