#include "ui/browser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "support/screen_text.h"
#include "ui/console.h"
#include "ui/message.h"

namespace ui {
namespace {

using platform::ExtendedKey;
using testing_support::FramedConsoleTest;
using testing_support::RowHasAttr;
using testing_support::RowText;

// An extended key is a two-byte string, a zero byte and then the letter, so kUp differs from a
// typed "H".
const std::string kUp = ExtendedKey('H');
const std::string kDown = ExtendedKey('P');
const std::string kHome = ExtendedKey('G');
const std::string kEnd = ExtendedKey('O');
const std::string kPgUp = ExtendedKey('I');
const std::string kPgDn = ExtendedKey('Q');
const std::string kEsc = "\x1b";
const std::string kReturn = "\r";
const std::string kWriteOut = "\x01";  // F1, and Ctrl+A

// An entry takes two rows and each has its own pair. 17 on 3 gives 1 + 48 + 128 = 0xB1; the
// selected pairs stay below foreground 16, so 15 on 1 gives 0x1F with bit 7 clear.
constexpr uint8_t kNormal1 = AttributeOf(17, 3);
constexpr uint8_t kNormal2 = AttributeOf(16, 3);
constexpr uint8_t kSelected1 = AttributeOf(15, 1);
constexpr uint8_t kSelected2 = AttributeOf(14, 1);

// A whole empty screen row, as RowText returns it.
std::string Blanks() { return std::string(80, ' '); }

// `text` blank-filled on the right to `width`, or cut there, as a record
// field is stored.
std::string Field(std::string text, std::size_t width) {
  // resize both pads and cuts, so a title longer than its field loses its tail here.
  text.resize(width, ' ');
  return text;
}

// A hit with its fields as the collection stores them: the number's digits
// at the right of six columns, the rest blank-filled.
ResultEntry Entry(const std::string& num, const std::string& title, const std::string& product,
                  const std::string& ver, const std::string& os) {
  // The min keeps the subtraction from wrapping around for a number longer than six digits, which
  // is then kept whole. "7" gets five blanks in front and "123456" none.
  return {std::string(6 - std::min<std::size_t>(6, num.size()), ' ') + num, Field(title, 75),
          Field(product, 40), Field(ver, 40), Field(os, 40)};
}

// Hits 1..count: number 100 + i, title "Title i".
std::vector<ResultEntry> Hits(int count) {
  // Numbers start at 101, so hit 3 is Q103. They keep three digits up to hit 899, which ExpectPage
  // relies on when it works out how much of a row to compare.
  std::vector<ResultEntry> hits;
  for (int i = 1; i <= count; ++i) {
    hits.push_back(
        Entry(std::to_string(100 + i), "Title " + std::to_string(i), "Writer", "2.1", "Linux"));
  }
  return hits;
}

// Shared state of the browser tests. The exporter lambdas append to modes and exported together,
// so the same index in both describes one call.
class BrowserTest : public FramedConsoleTest {
 protected:
  void FillResults(int count) { hits = Hits(count); }

  // An exporter that records its calls and the hit it was given.
  ArticleExporter Recorder() {
    // Returning Ok lets the browser carry on after the export. The lambda captures the fixture
    // itself, so it must not outlive the test.
    return [this](ExportMode mode, int hit) {
      modes.push_back(mode);
      exported.push_back(hit);
      return base::Status::Ok();
    };
  }

  // Hit n is hits[n - 1], since hits are numbered from 1 on screen and in the exporter's argument.
  std::vector<ResultEntry> hits;
  std::vector<ExportMode> modes;
  std::vector<int> exported;
};

// Checks that `frame` shows the page of `top` with `place` selected.
void ExpectPage(const platform::Frame& frame, int count, int top, int place) {
  // Eleven places of two rows each fill rows 3 to 24: place 0 is on rows 3 and 4, place 10 on rows
  // 23 and 24. Row 25 is left for the hints.
  for (int k = 0; k <= 10; ++k) {
    SCOPED_TRACE("place " + std::to_string(k));
    const int row = 3 + 2 * k;
    const int hit = top + k;
    // Places beyond the last hit must be blank but still carry the normal colours, so leftovers of
    // an earlier page are noticed.
    if (hit <= count) {
      // The compared length is eight columns for the number, six for "Title " and the digits of
      // the hit. For hit 7 that is 15 characters, "Q107    Title 7"; the padding after them is not
      // compared.
      EXPECT_EQ(RowText(frame, row).substr(0, 8 + 6 + std::to_string(hit).size()),
                "Q" + std::to_string(100 + hit) + "    Title " + std::to_string(hit));
      // Eight blanks of indent and the twenty characters of "Writer for Linux 2.1" make 28.
      EXPECT_EQ(RowText(frame, row + 1).substr(0, 28), "        Writer for Linux 2.1");
    } else {
      EXPECT_EQ(RowText(frame, row), Blanks());
      EXPECT_EQ(RowText(frame, row + 1), Blanks());
    }
    // Passing -1 as the place matches no k, which is how a page without a highlight is expected.
    const bool selected = k == place;
    for (int col = 1; col <= 80; ++col) {
      // ASSERT stops at the first wrong cell instead of reporting up to 1760 of them. It returns
      // from this helper alone, so a caller that loops has to check HasFatalFailure itself.
      ASSERT_EQ(frame.at(row, col).attr, selected ? kSelected1 : kNormal1) << "col " << col;
      ASSERT_EQ(frame.at(row + 1, col).attr, selected ? kSelected2 : kNormal2) << "col " << col;
    }
  }
  EXPECT_EQ(RowText(frame, 25), BrowserHintText());
}

// ---- Navigation ----------------------------------------------------------

struct NavCase {
  // Number of hits in the list.
  int count;
  std::vector<std::string> keys;  // before the final ESC
  // Expected hit at place 0, counted from 1.
  int top;
  // Expected highlighted place, counted from 0; the selected hit is top + place.
  int place;
};

// Turns a case into a trace line such as "25 hits: PgDn Down other", so a failure names its key
// sequence. Keys outside the table print as "other", which keeps zero bytes and ESC out of the
// output.
std::string Describe(const NavCase& c) {
  const std::pair<std::string, const char*> names[] = {{kUp, "Up"},     {kDown, "Down"},
                                                       {kHome, "Home"}, {kEnd, "End"},
                                                       {kPgUp, "PgUp"}, {kPgDn, "PgDn"}};
  std::string s = std::to_string(c.count) + " hits:";
  for (const auto& k : c.keys) {
    const char* name = "other";
    for (const auto& [key, n] : names) {
      if (k == key) name = n;
    }
    s += std::string(" ") + name;
  }
  return s;
}

// The same key pressed n times; n must not be negative, because it is converted to an unsigned
// size.
std::vector<std::string> Times(int n, const std::string& key) {
  return std::vector<std::string>(static_cast<std::size_t>(n), key);
}

// Joins two key sequences. The first is taken by value, so appending to it leaves the caller's
// list alone.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs each key script in a fresh call of BrowseResults and compares the page on show when the
// final ESC is read.
TEST_F(BrowserTest, Navigation) {
  // Keys that must change nothing. Plain "H" and "P" lack the zero byte that makes them Up and
  // Down, while ESC and RETURN behind a zero byte are no longer ESC and RETURN. Those two strings
  // need their explicit length, since a literal read up to its first zero byte would be empty.
  const std::vector<std::string> ignored = {"a",
                                            "7",
                                            "H",
                                            "P",
                                            "\t",
                                            ExtendedKey('K'),
                                            ExtendedKey('M'),
                                            ExtendedKey('S'),
                                            ExtendedKey('<'),
                                            ExtendedKey('R'),
                                            std::string("\0\x1b", 2),
                                            std::string("\0\r", 2)};
  // Page Down moves the top by ten. With 25 hits it goes 1, 11 and then 15, not 21, because the
  // last full page starts at 25 - 10, and the highlight lands on place 10. Page Up from there
  // gives 5, then 1 with place 0, as the top cannot go below 1. With fewer than eleven hits End
  // puts the last hit at the top, so 7 hits give {7, 0}, and Up then brings earlier hits back one
  // at a time.
  const NavCase cases[] = {
      {1, {}, 1, 0},
      {1, {kUp}, 1, 0},
      {1, {kDown}, 1, 0},
      {1, {kPgUp}, 1, 0},
      {1, {kPgDn}, 1, 0},
      {1, {kHome}, 1, 0},
      {1, {kEnd}, 1, 0},
      {7, {kDown, kDown, kDown}, 1, 3},
      {7, Times(10, kDown), 1, 6},
      {7, {kEnd}, 7, 0},
      {7, {kEnd, kUp}, 6, 0},
      {7, {kEnd, kUp, kHome}, 1, 0},
      {7, {kEnd, kDown}, 7, 0},
      {7, {kDown, kDown, kPgDn}, 1, 2},
      {7, {kDown, kPgUp}, 1, 0},
      {10, Times(9, kDown), 1, 9},
      {10, Times(10, kDown), 1, 9},
      {10, {kEnd}, 10, 0},
      {10, {kPgDn}, 1, 0},
      {11, Times(10, kDown), 1, 10},
      {11, Times(11, kDown), 1, 10},
      {11, {kUp}, 1, 0},
      {11, {kEnd}, 1, 10},
      {11, {kPgDn}, 1, 10},
      {11, {kEnd, kPgUp}, 1, 0},
      {25, Times(10, kDown), 1, 10},
      {25, Times(11, kDown), 2, 10},
      {25, Then(Times(11, kDown), Times(10, kUp)), 2, 0},
      {25, Then(Times(11, kDown), Times(11, kUp)), 1, 0},
      {25, {kPgDn}, 11, 0},
      {25, {kDown, kDown, kPgDn}, 11, 2},
      {25, {kPgDn, kPgDn}, 15, 10},
      {25, {kPgDn, kPgDn, kPgUp}, 5, 10},
      {25, {kPgDn, kPgDn, kPgUp, kPgUp}, 1, 0},
      {25, {kPgDn, kUp}, 10, 0},
      {25, {kEnd}, 15, 10},
      {25, {kEnd, kUp}, 15, 9},
      {25, {kEnd, kDown}, 15, 10},
      {25, {kEnd, kHome}, 1, 0},
      {25, {kDown, kDown, kHome}, 1, 0},
      {25, Then({kPgDn, kDown}, ignored), 11, 1},
      {7, Then({kEnd}, ignored), 7, 0},
      {200, {kEnd}, 190, 10},
      {200, Then({kEnd}, Times(11, kUp)), 189, 0},
  };
  for (const NavCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    FillResults(c.count);
    // The cases share one keyboard, so the screens recorded for the previous case are dropped
    // first.
    keyboard.screens_at_wait.clear();
    for (const auto& k : c.keys) keyboard.Push(k);
    keyboard.Push(kEsc);
    EXPECT_TRUE(BrowseResults(hits, Recorder()).ok());
    // Nothing may be left over: a key that ended the list early would leave the rest of the script
    // unread.
    EXPECT_EQ(keyboard.pending(), 0u);
    ExpectPage(keyboard.last_seen(), c.count, c.top, c.place);
    // A fatal failure inside ExpectPage does not end this loop by itself.
    if (HasFatalFailure()) return;
  }
  // None of the moving or ignored keys may have started an export.
  EXPECT_TRUE(modes.empty());
}

TEST_F(BrowserTest, StartsOnTheFirstPageAndClearsTheSearchScreen) {
  FillResults(3);
  // Row 7 is the first row of place 2, where hit 3 must replace this text entirely, including the
  // part beyond the short title.
  MoveCursor(7, 1);
  WriteText("search screen counter");
  keyboard.Push(kEsc);
  ASSERT_TRUE(BrowseResults(hits, Recorder()).ok());
  ExpectPage(keyboard.screens_at_wait[0], 3, 1, 0);
}

TEST_F(BrowserTest, EscLeavesTheListWithoutAHighlight) {
  FillResults(25);
  keyboard.Push({kDown, kDown, kEsc});
  ASSERT_TRUE(BrowseResults(hits, Recorder()).ok());
  // Judged on the screen after the return, not at a wait: the list stays up but no place is
  // selected.
  ExpectPage(Screen(), 25, 1, -1);
}

// Uses a mark on the screen to tell a partial redraw from a full one, which would otherwise look
// the same.
TEST_F(BrowserTest, AMoveWithinThePageRewritesOnlyTheTwoEntries) {
  FillResults(25);
  // Something scribbled over place 5 between the keys survives a move from
  // place 0 to 1, and is painted over once the page changes.
  class Scribbler : public testing_support::ScreenKeyboard {
   public:
    std::string WaitKey() override {
      // One recorded screen means the first Down has been handled and the second wait is starting.
      // The mark goes on row 13, which is 3 + 2 * 5, well away from the places that the next Down
      // touches.
      if (screens_at_wait.size() == 1) {
        MoveCursor(13, 1);
        WriteText("scribble");
      }
      return ScreenKeyboard::WaitKey();
    }
  } scribbler;
  scribbler.Push({kDown, kDown, kPgDn, kEsc});
  // Swaps the keyboard and keeps the fixture's speaker and display.
  InstallConsole(&scribbler, &speaker, &display);
  ASSERT_TRUE(BrowseResults(hits, Recorder()).ok());
  // The console keeps a raw pointer, so the fixture's keyboard goes back in before the local
  // scribbler is destroyed.
  InstallConsole(&keyboard, &speaker, &display);
  // Index 2 is the screen after the second Down, from place 1 to 2. Index 3 follows Page Down,
  // when hit 16 has to cover the mark.
  EXPECT_EQ(RowText(scribbler.screens_at_wait[2], 13).substr(0, 8), "scribble");
  ExpectPage(scribbler.screens_at_wait[3], 25, 11, 2);
}

// ---- RETURN and F1 ---------------------------------------------------------

TEST_F(BrowserTest, ReturnViewsTheSelectedHitAndRepaints) {
  // Page Down puts hit 11 on top and two Downs reach place 2, so RETURN must hand over hit 13.
  FillResults(25);
  const auto view = [this](ExportMode mode, int hit) {
    modes.push_back(mode);
    exported.push_back(hit);
    // The viewer takes the screen; the export paints the frame afresh.
    RestoreScreen();
    // Leaves the work area empty, so the list, the highlight and the hints seen at the next wait
    // can only come from a repaint by the browser.
    DrawFrame();
    return base::Status::Ok();
  };
  keyboard.Push({kPgDn, kDown, kDown, kReturn, kEsc});
  ASSERT_TRUE(BrowseResults(hits, view).ok());
  EXPECT_EQ(modes, std::vector<ExportMode>{ExportMode::kView});
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0], 13);
  ExpectPage(keyboard.last_seen(), 25, 11, 2);
}

TEST_F(BrowserTest, WriteOutKeepsTheNoticeUntilAKeyWhichIsConsumed) {
  FillResults(7);
  const auto write_out = [this](ExportMode mode, int hit) {
    modes.push_back(mode);
    exported.push_back(hit);
    // Writes a full 80 characters from column 1 of row 25. The cursor then rests past the end of
    // the row and nothing scrolls, so the page above stays as it was.
    MoveCursor(25, 1);
    SetColour(17, 4);
    WriteText(FullWidth("File was written to Q103.TXT"));
    return base::Status::Ok();
  };
  // ESC dismisses the notice and does not leave; Ctrl+A is F1's character.
  keyboard.Push({kDown, kDown, kWriteOut, kEsc, kDown, kEsc});
  ASSERT_TRUE(BrowseResults(hits, write_out).ok());
  EXPECT_EQ(modes, std::vector<ExportMode>{ExportMode::kWriteOut});
  EXPECT_EQ(exported[0], 3);
  // Six keys, six waits. Index 3 is the wait that shows the notice and swallows the first ESC,
  // index 4 the one after it; the count is asserted first because both are indexed below.
  ASSERT_EQ(keyboard.screens_at_wait.size(), 6u);
  const platform::Frame& notice = keyboard.screens_at_wait[3];
  EXPECT_EQ(RowText(notice, 25), FullWidth("File was written to Q103.TXT"));
  // Hit 3 was unhighlighted before the export and nothing repainted since.
  EXPECT_TRUE(RowHasAttr(notice, 3 + 2 * 2, kNormal1));
  ExpectPage(keyboard.screens_at_wait[4], 7, 1, 2);  // hints back, still on hit 3
  ExpectPage(keyboard.last_seen(), 7, 1, 3);
}

TEST_F(BrowserTest, AFailedExportEndsTheBrowserWithItsStatus) {
  FillResults(5);
  // The two keys after F1 are there to be left over; reading either would show that the browser
  // went on after the error.
  keyboard.Push({kWriteOut, "x", kEsc});
  const base::Status status = BrowseResults(
      hits, [](ExportMode, int) { return base::Status(base::kDiskFull, "Q101.TXT"); });
  EXPECT_EQ(status.code(), base::kDiskFull);
  EXPECT_EQ(keyboard.pending(), 2u);  // nothing read after the failure
}

TEST_F(BrowserTest, CountOutsideTheHitsIsRefused) {
  FillResults(5);
  // An empty list and 201 hits both fall outside the range, while the navigation cases show 200
  // being accepted. No key may be waited for in either case.
  EXPECT_EQ(BrowseResults({}, Recorder()).code(), base::kIllegalFunctionCall);
  EXPECT_EQ(BrowseResults(Hits(201), Recorder()).code(), base::kIllegalFunctionCall);
  EXPECT_EQ(keyboard.waits(), 0);
}

// ---- Entries -----------------------------------------------------------------

TEST_F(BrowserTest, BlankTitleShowsBlankLinesAndCanBeSelected) {
  FillResults(3);
  // Hit 2 has a product, version and system, yet its second row must be blank as well because the
  // title is. It sits at place 1, rows 5 and 6.
  hits[1] = Entry("7", "   ", "Writer", "2.1", "Linux");
  keyboard.Push({kDown, kReturn, kEsc});
  ASSERT_TRUE(BrowseResults(hits, Recorder()).ok());
  const platform::Frame& on_blank = keyboard.screens_at_wait[1];
  EXPECT_EQ(RowText(on_blank, 5), Blanks());
  EXPECT_EQ(RowText(on_blank, 6), Blanks());
  EXPECT_TRUE(RowHasAttr(on_blank, 5, kSelected1));
  EXPECT_TRUE(RowHasAttr(on_blank, 6, kSelected2));
  EXPECT_TRUE(RowHasAttr(5, kNormal1));  // after ESC
  ASSERT_EQ(exported.size(), 1u);
  // A blank entry is still a hit: RETURN hands over its number like that of its neighbours.
  EXPECT_EQ(exported[0], 2);
}

TEST_F(BrowserTest, ControlBytesInATitleShowAsGlyphs) {
  FillResults(2);
  hits[0] = Entry("1", "Bell\a and\nbreak", "W", "1", "L");
  keyboard.Push(kEsc);
  ASSERT_TRUE(BrowseResults(hits, Recorder()).ok());
  // The bell and the line feed each take one cell of row 3. Had the line feed acted, "break" would
  // have left the row, and had the bell acted, a tone would have been recorded.
  EXPECT_EQ(RowText(3), FullWidth("Q1      Bell\a and\nbreak"));
  EXPECT_EQ(RowText(5).substr(0, 12), "Q102    Titl");
  EXPECT_TRUE(speaker.tones.empty());
}

TEST(ResultLineTest, Lines) {
  const std::vector<ResultEntry> hits = {
      Entry("4711", "Printer output stops", "Example Writer", "2.1", "Linux"),
      Entry("123456", "  Two   blanks  inside ", "Writer", "", ""),
      Entry("9", std::string(75, 'T'), "A  product   name", " 3.0 ", "  Some OS"),
      Entry("5", "Title", "", "", ""),
  };
  // index counts hits from 1; part is 1 for the number and title, 2 for the product line.
  struct Case {
    int index, part;
    std::string line;
  };
  // The number is followed by blanks up to column 8, then the title with its runs of blanks
  // collapsed and cut to 70 characters. "Q123456" leaves one blank of padding, and the title's own
  // leading blanks shrink to one more, hence the two on screen. An index outside the list wins
  // over a wrong part: {5, 3} gives a blank row, {1, 3} an empty string.
  const Case cases[] = {
      {1, 1, FullWidth("Q4711   Printer output stops")},
      {1, 2, FullWidth("        Example Writer for Linux 2.1")},
      {2, 1, FullWidth("Q123456  Two blanks inside ")},
      {2, 2, FullWidth("        Writer for ")},  // empty OS and VER
      {3, 1, FullWidth("Q9      " + std::string(70, 'T'))},
      {3, 2, FullWidth("        A product name for Some OS 3.0")},
      {4, 2, FullWidth("         for ")},
      {5, 1, std::string(80, ' ')},  // past the last hit
      {0, 1, std::string(80, ' ')},
      {1, 0, ""},
      {1, 3, ""},
      {5, 3, std::string(80, ' ')},  // blank whatever the part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.part));
    EXPECT_EQ(ResultLine(hits, c.index, c.part), c.line);
  }
}

TEST(ResultLineTest, LongSecondLineIsCutAtColumnEighty) {
  const std::vector<ResultEntry> hits = {
      Entry("1", "T", std::string(40, 'P'), std::string(40, 'V'), "OS")};
  const std::string line = ResultLine(hits, 1, 2);
  // The indent takes 8 columns, the product 40 and " for OS " another 8, so 56 are used and 24 of
  // the 40 version characters remain.
  EXPECT_EQ(line, "        " + std::string(40, 'P') + " for OS " + std::string(24, 'V'));
}

// Runs at either end shrink to one blank too, rather than being trimmed, and tabs are left as they
// are.
TEST(CollapseSpacesTest, RunsBecomeOneBlank) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" ", " "},
      {"   ", " "},
      {"a  b", "a b"},
      {"  a   b  ", " a b "},
      {"a b c", "a b c"},
      {"a\t\tb", "a\t\tb"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(CollapseSpaces(in), out) << '"' << in << '"';
}

}  // namespace
}  // namespace ui
