// Keys a terminal sends that are no keys of the program (Alt+key), and
// Ctrl+Z: the program stops as a job, the terminal is the shell's meanwhile,
// and once continued the screen comes back as it was, wherever the program
// stood.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <string_view>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

// Where the program is taken before the key under test.
using Reach = ::testing::AssertionResult (*)(PtyTerminal&);
struct Place {
  const char* name;
  Reach reach;
};

::testing::AssertionResult AtMenu(PtyTerminal&) { return ::testing::AssertionSuccess(); }

// From the menu: the title search's field, `typed` typed into it, and then
// the screen that shows `row` starting with `text`.
::testing::AssertionResult TitleSearchUntil(PtyTerminal& term, std::string_view typed, int row,
                                            std::string_view text) {
  term.SendKey(Key::kReturn);
  auto shown = term.WaitForRowText(4, "Enter text to search for: ");
  if (!shown) return shown;
  term.Type(typed);
  shown = term.WaitFor([&] { return term.RowText(row).find(text) != std::string::npos; },
                       std::string(text));
  if (shown) term.Settle();
  return shown;
}

::testing::AssertionResult InTitleField(PtyTerminal& term) {
  return TitleSearchUntil(term, "pr", 4, "Enter text to search for: PR");
}

::testing::AssertionResult InList(PtyTerminal& term) {
  auto shown = TitleSearchUntil(term, "e\r", 25, "F1 to write out to file, ESC to quit");
  if (!shown) return shown;
  term.SendKey(Key::kDown);  // the selection off its first place
  term.Settle();
  return shown;
}

::testing::AssertionResult AtMessage(PtyTerminal& term) {
  return TitleSearchUntil(term, "zzqq\r", 25, "(press any key to continue)");
}

class SuspendTest : public ::testing::Test {
 protected:
  void SetUp() override { session_.MakeSampleCollection(); }

  std::unique_ptr<PtyTerminal> StartJobAtMenu(std::vector<std::string> args = {}) {
    auto term = session_.StartJob(std::move(args));
    if (term && !PelmoraSession::WaitForMenu(*term)) {
      ADD_FAILURE() << "no menu\n" << term->Dump();
      return nullptr;
    }
    return term;
  }

  // Ctrl+Z (or `stop` from outside), then a check of the terminal while
  // stopped, then the shell's fg: the screen must come back exactly as it
  // was.
  void SuspendAndContinue(PtyTerminal& term, const std::function<void()>& stop) {
    const std::string before = term.Dump();
    const bool cursor_before = term.CursorVisible();
    stop();
    ASSERT_TRUE(term.WaitForStop());
    term.Pump(milliseconds{100});  // all it wrote before stopping
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(term));
    term.Continue();
    ASSERT_TRUE(
        term.WaitFor([&] { return term.AltScreen() && term.Dump() == before && !term.Stopped(); },
                     "the screen as it was before the stop"));
    term.Settle();
    EXPECT_EQ(term.Dump(), before);
    EXPECT_EQ(term.CursorVisible(), cursor_before);
  }

  PelmoraSession session_;
};

const Place kPlaces[] = {
    {"menu", AtMenu},
    {"field", InTitleField},
    {"list", InList},
    {"message", AtMessage},
};

TEST_F(SuspendTest, CtrlZStopsWithASaneTerminalAndFgRestoresTheScreen) {
  for (const Place& place : kPlaces) {
    SCOPED_TRACE(place.name);
    auto term = StartJobAtMenu();
    ASSERT_TRUE(term);
    ASSERT_TRUE(place.reach(*term));
    SuspendAndContinue(*term, [&] { term->Send("\x1a"); });
    // Still running where it was, and taking keys: ESC (or any key at the
    // message) goes back to the menu, and ESC there ends the program.
    term->SendKey(Key::kEscape);
    if (place.reach != AtMenu) {
      ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
      term->SendKey(Key::kEscape);
    }
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
  }
}

// A stop signal from outside (kill -TSTP) is taken as Ctrl+Z is.
TEST_F(SuspendTest, StopSignalFromOutsideGivesTheTerminalBackAndFgRestoresTheScreen) {
  auto term = StartJobAtMenu();
  ASSERT_TRUE(term);
  ASSERT_TRUE(InList(*term));
  SuspendAndContinue(*term, [&] { term->Signal(SIGTSTP); });
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// Alt+key arrives as ESC and the key in one read; it is no key of the
// program, so nothing changes (ESC alone would back out).
TEST_F(SuspendTest, AltKeysChangeNothing) {
  const struct {
    const char* name;
    Reach reach;
    const char* alt;
  } cases[] = {
      {"Alt+Q at the menu", AtMenu, "\x1bq"},
      {"Alt+X in a field", InTitleField, "\x1bx"},
      {"Alt+A in the list", InList,
       "\x1b"
       "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto term = StartJobAtMenu();
    ASSERT_TRUE(term);
    ASSERT_TRUE(c.reach(*term));
    const std::string before = term->Dump();
    term->Send(c.alt);
    term->Settle();
    EXPECT_TRUE(term->Running());
    EXPECT_EQ(term->Dump(), before);
    // The program still takes keys: a lone ESC backs out.
    term->SendKey(Key::kEscape);
    if (c.reach != AtMenu) {
      ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
      term->SendKey(Key::kEscape);
    }
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

// Ctrl+J is a line feed, not RETURN: the menu does not take it.
TEST_F(SuspendTest, LineFeedIsNoReturn) {
  auto term = StartJobAtMenu();
  ASSERT_TRUE(term);
  const std::string before = term->Dump();
  term->Send("\n");
  term->Settle();
  EXPECT_EQ(term->Dump(), before);
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// Ctrl+Z while the viewer runs is the viewer's: it stops, and the program
// with it, as one job to the shell. After fg the viewer goes on, and once
// it ends the program's screen comes back whole.
TEST_F(SuspendTest, CtrlZInTheViewerStopsTheJobAndTheProgramComesBackWhole) {
  for (bool from_outside : {false, true}) {
    SCOPED_TRACE(from_outside ? "SIGTSTP to the program" : "Ctrl+Z typed");
    auto term = StartJobAtMenu({BinDir() + "/pelmora-viewer"});
    ASSERT_TRUE(term);
    ASSERT_TRUE(InList(*term));
    const std::string list = term->Dump();
    term->SendKey(Key::kReturn);
    // The viewer opens at the search keyword, not necessarily at line 1.
    ASSERT_TRUE(term->WaitFor([&] { return term->RowText(25).starts_with(" Line "); },
                              "the viewer's status line"));
    term->Settle();
    const std::string viewer = term->Dump();

    if (from_outside) {
      term->Signal(SIGTSTP);
    } else {
      term->Send("\x1a");
    }
    ASSERT_TRUE(term->WaitForStop());
    term->Pump(milliseconds{100});
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
    term->Continue();
    ASSERT_TRUE(term->WaitFor([&] { return term->Dump() == viewer; }, "the viewer back whole"));

    term->Type("q");
    ASSERT_TRUE(term->WaitFor([&] { return term->Dump() == list; }, "the list back whole"));
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
  }
}

}  // namespace
}  // namespace testing_support
