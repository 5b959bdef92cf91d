// Journeys through the program on a real collection, in a real terminal:
// searching, browsing, viewing, writing out, retrieving by number, and the
// start-up paths without an engine or without the text file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

struct Article {
  int number;
  std::string title;
  std::string product;
  std::string version;
  std::string os;
  std::string body;
};

// Three articles: two with "Printer" in the title, and "printer" in one body
// only.
const Article kArticles[] = {
    {4711, "Printer output stops after the first page", "Example Writer", "2.1", "Linux",
     "Line one\nLine two\n"},
    {123, "Printer driver hangs on start", "Example Print", "1.0", "DOS",
     "Reinstall the driver.\nThen restart.\n"},
    {42, "Modem drops the line", "Example Comm", "3.0", "OS/2", "The modem and the printer\n"},
};

std::string Padded(std::string text, size_t width = 80) {
  text.resize(width, ' ');
  return text;
}

class JourneyTest : public ::testing::Test {
 protected:
  void SetUp() override { BuildCollection(kArticles); }

  template <typename Articles>
  void BuildCollection(const Articles& articles) {
    fs::create_directories(session_ / "articles");
    for (const Article& a : articles) {
      std::ostringstream source;
      source << "Number: " << a.number << "\nTitle: " << a.title << "\nProduct: " << a.product
             << "\nVersion: " << a.version << "\nOS: " << a.os << "\n\n"
             << a.body;
      WriteFile(session_ / ("articles/" + std::to_string(a.number) + ".txt"), source.str());
    }
    std::string output;
    ASSERT_EQ(session_.RunTorvdb({"build", "articles"}, &output), 0) << output;
    fs::remove_all(session_ / "articles");
  }

  // The article file for `number` as the program writes it.
  std::string ArticleFile(int number) {
    std::string output;
    EXPECT_EQ(session_.RunTorvdb({"show", std::to_string(number)}, &output), 0) << output;
    return output;
  }

  // Starts the program with the recording viewer and waits for the menu.
  std::unique_ptr<PtyTerminal> StartAtMenu() {
    auto term = session_.Start({session_.InstallRecordingViewer()});
    if (term && !PelmoraSession::WaitForMenu(*term)) {
      ADD_FAILURE() << "no menu\n" << term->Dump();
      return nullptr;
    }
    return term;
  }

  // From the menu (selector on item 1), runs item `item` and waits for its
  // field.
  ::testing::AssertionResult Choose(PtyTerminal& term, int item) {
    return PelmoraSession::ChooseMenuItem(term, item);
  }

  ::testing::AssertionResult WaitForBrowser(PtyTerminal& term) {
    return PelmoraSession::WaitForResultList(term);
  }

  ::testing::AssertionResult WaitForMessage(PtyTerminal& term, const std::string& message) {
    auto result = term.WaitForRowText(24, "Error: " + message);
    if (result) result = term.WaitForRowText(25, "(press any key to continue)");
    if (result) term.Settle();
    return result;
  }

  // The browser's line 1 of a hit: "Q" and the number in 8 columns, the title.
  static std::string EntryLine(const Article& a) {
    std::string label = "Q" + std::to_string(a.number);
    label.resize(8, ' ');
    return Padded(label + a.title);
  }

  PelmoraSession session_;
};

// The hits of a title search in the program's order, as torvdb reports them.
std::vector<int> TitleHits(const PelmoraSession& session, const std::string& keyword) {
  std::string output;
  EXPECT_EQ(session.RunTorvdb({"search", "--title", keyword}, &output), 0) << output;
  std::vector<int> numbers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 1 && line[0] == 'Q') numbers.push_back(std::stoi(line.substr(1)));
  }
  return numbers;
}

const Article& ArticleNumber(int number) {
  for (const Article& a : kArticles) {
    if (a.number == number) return a;
  }
  throw std::runtime_error("no article " + std::to_string(number));
}

TEST_F(JourneyTest, EngineMissingIsReportedAndTheProgramEndsCleanly) {
  // pelmora alone, with no engine library beside it.
  fs::create_directory(session_ / "alone");
  fs::copy_file(BinDir() + "/pelmora", session_ / "alone/pelmora");
  fs::permissions(session_ / "alone/pelmora", fs::perms::owner_all);
  auto term = session_.StartProgram(session_ / "alone/pelmora", {}, 25, 80,
                                    {{"LD_LIBRARY_PATH", std::nullopt}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(WaitForMessage(*term, "TORVISAM TSR not loaded! Use TORV.BAT to run Pelmora"));

  EXPECT_TRUE(term->RowText(1).starts_with("Pelmora 1.0"));  // the frame came first
  EXPECT_EQ(term->RowText(24),
            Padded("Error: TORVISAM TSR not loaded! Use TORV.BAT to run Pelmora"));
  EXPECT_EQ(term->RowText(25), Padded("(press any key to continue)"));
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(term->Cell(24, column).fg_pc(), 10);
    EXPECT_EQ(term->Cell(24, column).bg_pc(), 12);
    EXPECT_EQ(term->Cell(25, column).fg_pc(), 0);
    EXPECT_EQ(term->Cell(25, column).bg_pc(), 12);
  }
  EXPECT_EQ(term->ScreenText().find("Exit to DOS"), std::string::npos);

  // It waits for a key.
  EXPECT_FALSE(term->WaitForExit(milliseconds{300}));
  term->Type("x");
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(term->RowText(row), Padded("")) << row;
    EXPECT_EQ(term->Cell(row, 1).bg_pc(), 0);
  }
  EXPECT_TRUE(term->CursorVisible());
  EXPECT_TRUE(term->Termios().c_lflag & ECHO);
}

TEST_F(JourneyTest, MissingTextFileIsCreatedEmpty) {
  fs::remove(session_ / "torvdb.dat");
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  EXPECT_EQ(ReadFile(session_ / "torvdb.dat"), "");
}

TEST(EmptyDirectoryTest, NoCollectionStillReachesTheMenu) {
  PelmoraSession session;
  auto term = session.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  EXPECT_EQ(ReadFile(session / "torvdb.dat"), "");
}

TEST(EmptyDirectoryTest, FirstTableUseIsFatalAndGivesTheTerminalBack) {
  // Without a collection the open's error is captured at start-up; the
  // first search then meets it with nothing to capture it.
  PelmoraSession session;
  auto term = session.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
  term->Type("x\r");
  const auto status = term->WaitForExit();
  ASSERT_TRUE(status) << term->Dump();
  EXPECT_TRUE(status->exited);
  EXPECT_NE(status->code, 0);
  // Rows are 80 columns wide: without the line ends, a wrapped message reads on.
  std::string screen = term->ScreenText();
  std::erase(screen, '\n');
  EXPECT_NE(screen.find("Pelmora stopped: No article collection here (torvdb.mdb not found in"),
            std::string::npos)
      << term->Dump();
  EXPECT_NE(screen.find(session.dir() + "; make one with: torvdb build SOURCE...)"),
            std::string::npos)
      << term->Dump();
  // The reader opened nothing for writing: only the empty text file that
  // start-up makes is left behind.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(session.dir()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"torvdb.dat"});
  EXPECT_EQ(ReadFile(session / "torvdb.dat"), "");
  EXPECT_TRUE(term->CursorVisible());
  EXPECT_FALSE(term->AltScreen());
  EXPECT_TRUE(term->Termios().c_lflag & ECHO);
  EXPECT_TRUE(term->Termios().c_lflag & ICANON);
}

TEST_F(JourneyTest, TitleSearchWithoutMatchShowsCountersAndMessage) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 1));
  EXPECT_EQ(term->RowText(25), Padded("Searching document titles"));
  EXPECT_EQ(term->Cell(25, 1).fg_pc(), 15);
  EXPECT_EQ(term->Cell(25, 1).bg_pc(), 12);
  EXPECT_EQ(term->CursorRow(), 4);
  EXPECT_EQ(term->CursorColumn(), 27);
  EXPECT_TRUE(term->CursorVisible());

  term->Type("nowhere");
  ASSERT_TRUE(term->WaitForRowText(4, "NOWHERE"));  // upper-cased as typed
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(WaitForMessage(*term, "No records matched"));

  EXPECT_EQ(term->RowText(6), Padded("Records searched: 3 "));
  EXPECT_EQ(term->RowText(7), Padded(" Records matched:"));
  EXPECT_EQ(term->Cell(6, 1).fg_pc(), 0);
  EXPECT_EQ(term->Cell(6, 19).fg_pc(), 1);  // the counter
  EXPECT_EQ(term->Cell(6, 19).bg_pc(), 11);
  EXPECT_EQ(term->RowText(24), Padded("Error: No records matched"));

  term->Type(" ");
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_EQ(term->RowText(9).substr(21, 3), ">> ");
}

TEST_F(JourneyTest, BrowseViewAndComeBack) {
  const std::vector<int> hits = TitleHits(session_, "printer");
  ASSERT_EQ(hits.size(), 2u);
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 1));
  term->Type("printer\r");
  ASSERT_TRUE(WaitForBrowser(*term));

  const Article& first = ArticleNumber(hits[0]);
  const Article& second = ArticleNumber(hits[1]);
  EXPECT_EQ(term->RowText(3), EntryLine(first));
  EXPECT_EQ(term->RowText(4),
            Padded("        " + first.product + " for " + first.os + " " + first.version));
  EXPECT_EQ(term->RowText(5), EntryLine(second));
  for (int row = 7; row <= 24; ++row) EXPECT_EQ(term->RowText(row), Padded("")) << row;
  EXPECT_EQ(term->Cell(3, 1).fg_pc(), 15);  // selected: white, then yellow, on blue
  EXPECT_EQ(term->Cell(3, 1).bg_pc(), 1);
  EXPECT_EQ(term->Cell(4, 9).fg_pc(), 14);
  EXPECT_EQ(term->Cell(5, 1).fg_pc(), 1);  // not selected: blue, then black, on light cyan
  EXPECT_EQ(term->Cell(5, 1).bg_pc(), 11);
  EXPECT_EQ(term->RowText(25),
            "Use ↑ ↓ to move selector, RETURN to select, F1 to write out to file, ESC to quit");

  term->SendKey(Key::kDown);
  ASSERT_TRUE(term->WaitFor([&] { return term->Cell(5, 1).bg_pc() == 1; }, "second hit selected"));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitFor([&] { return session_.ViewerRuns().size() == 1; }, "the viewer run"));
  ASSERT_TRUE(WaitForBrowser(*term));

  // The viewer got one argument, the article file, with its bytes in place.
  const std::string run = session_.ViewerRuns()[0];
  const std::string name = "Q" + std::to_string(second.number) + ".TXT";
  ASSERT_TRUE(run.starts_with("[") && run.ends_with("/" + name + "]")) << run;
  EXPECT_EQ(ReadFile(session_ / "viewed-1.txt"), ArticleFile(second.number));
  // The file is deleted afterwards, and viewing wrote nothing into the
  // working directory.
  EXPECT_FALSE(FileExists(run.substr(1, run.size() - 2)));
  EXPECT_FALSE(FileExists(session_ / name));

  // The frame and the page are back, the same hit still selected.
  EXPECT_TRUE(term->RowText(1).starts_with("Pelmora 1.0"));
  EXPECT_EQ(term->Cell(1, 1).bg_pc(), 12);
  EXPECT_EQ(term->RowText(3), EntryLine(first));
  EXPECT_EQ(term->RowText(5), EntryLine(second));
  EXPECT_EQ(term->Cell(5, 1).bg_pc(), 1);
  EXPECT_EQ(term->Cell(3, 1).bg_pc(), 11);

  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
}

TEST_F(JourneyTest, WriteOutLeavesTheFileAndViewingKeepsIt) {
  const std::vector<int> hits = TitleHits(session_, "printer");
  ASSERT_FALSE(hits.empty());
  const std::string name = "Q" + std::to_string(hits[0]) + ".TXT";
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 1));
  term->Type("printer\r");
  ASSERT_TRUE(WaitForBrowser(*term));

  term->SendKey(Key::kF1);
  ASSERT_TRUE(term->WaitForRowText(25, "File was written to " + name));
  term->Settle();
  EXPECT_EQ(term->RowText(25),
            Padded("File was written to " + name + ". Press any key to continue."));
  EXPECT_EQ(term->Cell(25, 1).fg_pc(), 1);
  EXPECT_EQ(term->Cell(25, 80).bg_pc(), 12);
  EXPECT_EQ(ReadFile(session_ / name), ArticleFile(hits[0]));

  // ESC dismisses the notice only; the browser stays.
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(WaitForBrowser(*term));
  EXPECT_TRUE(term->Running());

  // Ctrl+A writes out too. Viewing the same article then leaves the written
  // file as it was.
  fs::remove(session_ / name);
  term->Send("\x01");
  ASSERT_TRUE(term->WaitForRowText(25, "File was written to " + name));
  term->Type(" ");
  ASSERT_TRUE(WaitForBrowser(*term));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitFor([&] { return session_.ViewerRuns().size() == 1; }, "the viewer run"));
  ASSERT_TRUE(WaitForBrowser(*term));
  EXPECT_EQ(ReadFile(session_ / name), ArticleFile(hits[0]));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
}

TEST_F(JourneyTest, RetrieveKnownAndUnknownNumbers) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 3));
  EXPECT_EQ(term->RowText(4).substr(0, 30), "Enter Document number: Q______");
  EXPECT_EQ(term->CursorColumn(), 25);

  term->Type("4711\r");
  ASSERT_TRUE(term->WaitFor([&] { return session_.ViewerRuns().size() == 1; }, "the viewer run"));
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_TRUE(session_.ViewerRuns()[0].ends_with("/Q4711.TXT]")) << session_.ViewerRuns()[0];
  EXPECT_EQ(ReadFile(session_ / "viewed-1.txt"), ArticleFile(4711));

  // The field reopens with the last number; an unknown one is reported.
  ASSERT_TRUE(Choose(*term, 3));
  EXPECT_EQ(term->RowText(4).substr(0, 30), "Enter Document number: Q4711__");
  for (int i = 0; i < 4; ++i) term->SendKey(Key::kBackspace);
  term->Type("999\r");
  ASSERT_TRUE(WaitForMessage(*term, "Document number Q999 does not exist in the database"));
  term->Type("x");
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_EQ(session_.ViewerRuns().size(), 1u);

  ASSERT_TRUE(Choose(*term, 3));
  EXPECT_EQ(term->RowText(4).substr(0, 30), "Enter Document number: Q999___");
  // ESC abandons the entry: straight back to the menu, and the next
  // retrieval opens empty.
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(Choose(*term, 3));
  EXPECT_EQ(term->RowText(4).substr(0, 30), "Enter Document number: Q______");
}

TEST_F(JourneyTest, KeywordFieldReopensWithTheLastKeyword) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 1));
  term->Type("printer\r");
  ASSERT_TRUE(WaitForBrowser(*term));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));

  // Both searches share the keyword; abandoning the field forgets it.
  ASSERT_TRUE(Choose(*term, 2));
  EXPECT_EQ(term->RowText(4).substr(0, 46), "Enter text to search for: PRINTER_____________");
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(Choose(*term, 1));
  EXPECT_EQ(term->RowText(4).substr(0, 46), "Enter text to search for: ____________________");
}

TEST_F(JourneyTest, ContentSearchFindsBodiesAndReportsProgress) {
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(Choose(*term, 2));
  EXPECT_EQ(term->RowText(25), Padded("Searching document contents"));
  term->Type("nowhere\r");
  ASSERT_TRUE(WaitForMessage(*term, "No records matched"));
  // A text file far shorter than one read still shows no more than 100%.
  EXPECT_EQ(term->RowText(6), Padded("Percentage searched: 100%"));
  EXPECT_EQ(term->RowText(7), Padded("    Records matched:"));
  EXPECT_EQ(term->Cell(6, 22).fg_pc(), 1);
  term->Type(" ");
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));

  // "printer" is in the body of Q42 only, though two titles hold it.
  ASSERT_TRUE(Choose(*term, 2));
  EXPECT_EQ(term->RowText(4).substr(0, 33), "Enter text to search for: NOWHERE");
  for (int i = 0; i < 7; ++i) term->SendKey(Key::kBackspace);
  term->Type("printer\r");
  ASSERT_TRUE(WaitForBrowser(*term));
  EXPECT_EQ(term->RowText(3), EntryLine(ArticleNumber(42)));
  EXPECT_EQ(term->RowText(5), Padded(""));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
}

TEST_F(JourneyTest, DefaultViewerShowsTheArticle) {
  auto term =
      session_.Start({}, 25, 80, {{"PATH", BinDir() + ":" + std::string(std::getenv("PATH"))}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  ASSERT_TRUE(Choose(*term, 3));
  term->Type("123\r");
  // The viewer's own screen: the file on its banner, the text below.
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-"));
  term->Settle();
  EXPECT_EQ(term->RowText(1), Padded(" Q123.TXT"));
  EXPECT_EQ(term->RowText(2), Padded("Reinstall the driver."));
  EXPECT_EQ(term->RowText(3), Padded("Then restart."));
  EXPECT_EQ(term->Cell(2, 1).bg_pc(), 11);
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  // Keys still arrive as keys after the viewer had the terminal.
  term->SendKey(Key::kUp);
  ASSERT_TRUE(term->WaitFor([&] { return term->RowText(12).substr(21, 3) == ">> "; },
                            "selector on Exit to DOS"));
  term->SendKey(Key::kReturn);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

TEST(ManyHitsTest, MoreThan200TitlesAreCutAt200) {
  PelmoraSession session;
  fs::create_directories(session / "articles");
  for (int n = 1; n <= 205; ++n) {
    WriteFile(session / ("articles/" + std::to_string(n) + ".txt"),
              "Number: " + std::to_string(n) + "\nTitle: Printer note " + std::to_string(n) +
                  "\nProduct: P\nVersion: 1\nOS: X\n\nBody " + std::to_string(n) + "\n");
  }
  std::string output;
  ASSERT_EQ(session.RunTorvdb({"build", "articles"}, &output), 0) << output;
  auto term = session.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
  term->Type("printer note\r");
  ASSERT_TRUE(term->WaitForRowText(
      24, "Error: More than 200 records matched - only first 200 will be shown"));
  term->Settle();
  EXPECT_EQ(term->RowText(6), Padded("Records searched: 201 "));
  EXPECT_EQ(term->RowText(7), Padded(" Records matched: 200 "));
  term->Type(" ");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));

  // The page keys as the terminal sends them, through the browser: place 0
  // of each page shows the hit expected there, in the program's order.
  const std::vector<int> hits = TitleHits(session, "printer note");
  ASSERT_GE(hits.size(), 200u);
  auto line = [&](size_t hit) {
    std::string label = "Q" + std::to_string(hits[hit - 1]);
    label.resize(8, ' ');
    return Padded(label + "Printer note " + std::to_string(hits[hit - 1]));
  };
  const struct {
    Key key;
    size_t top;        // hit shown in place 0
    int selected_row;  // row of the highlighted entry's first line
  } steps[] = {
      {Key::kDown, 1, 5},        {Key::kPageDown, 11, 5}, {Key::kPageDown, 21, 5},
      {Key::kPageUp, 11, 5},     {Key::kEnd, 190, 23},    {Key::kDown, 190, 23},
      {Key::kPageDown, 190, 23}, {Key::kHome, 1, 3},      {Key::kUp, 1, 3},
  };
  for (const auto& step : steps) {
    term->SendKey(step.key);
    ASSERT_TRUE(term->WaitFor(
        [&] {
          return term->RowText(3) == line(step.top) &&
                 term->Cell(step.selected_row, 1).bg_pc() == 1;
        },
        "hit " + std::to_string(step.top) + " on top, row " + std::to_string(step.selected_row) +
            " selected"));
    term->Settle();
  }
  term->SendKey(Key::kEnd);
  ASSERT_TRUE(term->WaitFor([&] { return term->RowText(23) == line(200); }, "hit 200 last"));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
}

// Keys the program has no code for are keys all the same: each ends the
// wait after a message and after the write-out notice, and none is taken
// as ESC.
TEST_F(JourneyTest, KeysWithoutACodeEndAnyKeyWaits) {
  const std::vector<int> hits = TitleHits(session_, "printer");
  ASSERT_FALSE(hits.empty());
  const std::string name = "Q" + std::to_string(hits[0]) + ".TXT";
  const struct {
    const char* name;
    std::string bytes;
  } keys[] = {
      {"Shift+Tab", "\x1b[Z"}, {"F11", "\x1b[23~"},
      {"F12", "\x1b[24~"},     {"Ctrl+Up", "\x1b[1;5A"},
      {"keypad 5", "\x1b[E"},  {"NUL", std::string(1, '\0')},
      {"Alt+x", "\x1bx"},      {"a euro sign", "\xe2\x82\xac"},
  };
  auto term = StartAtMenu();
  ASSERT_TRUE(term);
  // The field shows the last keyword: clear it before typing another.
  const auto search_titles = [&](const std::string& keyword) {
    if (!Choose(*term, 1)) return false;
    for (int i = 0; i < 20; ++i) term->SendKey(Key::kBackspace);
    term->Type(keyword + "\r");
    return true;
  };
  for (const auto& key : keys) {
    ASSERT_TRUE(search_titles("nowhere")) << key.name;
    ASSERT_TRUE(WaitForMessage(*term, "No records matched")) << key.name;
    term->Send(key.bytes);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << key.name << " after the message";

    ASSERT_TRUE(search_titles("printer")) << key.name;
    ASSERT_TRUE(WaitForBrowser(*term)) << key.name;
    term->SendKey(Key::kF1);
    ASSERT_TRUE(term->WaitForRowText(25, "File was written to " + name)) << key.name;
    term->Send(key.bytes);
    ASSERT_TRUE(WaitForBrowser(*term)) << key.name << " after the notice";
    ASSERT_TRUE(term->WaitFor(
        [&] { return term->RowText(25).find("File was written") == std::string::npos; },
        "the notice to go"))
        << key.name;
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << key.name;
  }
}

}  // namespace
}  // namespace testing_support
