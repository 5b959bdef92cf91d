// What the program hands the viewer, and what it says when there is no
// viewer to hand it to: the real program in a real terminal, with a viewer
// script that records its environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

class ViewingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(session_ / "articles");
    fs::create_directories(session_ / "tmp");
    WriteFile(session_ / "articles/4711.txt",
              "Number: 4711\nTitle: Printer output stops\nProduct: Writer\nVersion: 2.1\n"
              "OS: Linux\n\nThe spooler holds the job.\n");
    std::string output;
    ASSERT_EQ(session_.RunTorvdb({"build", "articles"}, &output), 0) << output;
    // Records the keyword it finds, or that it finds none.
    viewer_ = session_ / "keyword-viewer";
    WriteFile(viewer_,
              "#!/bin/sh\n"
              "printf '%s\\n' \"${PELMORA_KEYWORD-(unset)}\" >> '" +
                  session_ / "keywords.log" + "'\n",
              /*executable=*/true);
  }

  // Starts the program on `viewer` with its temporary files in tmp/, and
  // waits for the menu.
  std::unique_ptr<PtyTerminal> StartAtMenu(const std::string& viewer) {
    auto term = session_.Start({viewer}, 25, 80,
                               {{"TMPDIR", session_ / "tmp"}, {"PELMORA_KEYWORD", "stale"}});
    if (term && !PelmoraSession::WaitForMenu(*term)) {
      ADD_FAILURE() << "no menu\n" << term->Dump();
      return nullptr;
    }
    return term;
  }

  // From the menu, item `item` (1 title, 2 content, 3 number) with `entry`
  // typed into its field and RETURN.
  ::testing::AssertionResult Run(PtyTerminal& term, int item, const std::string& entry) {
    for (int i = 1; i < item; ++i) term.SendKey(Key::kDown);
    auto moved = term.WaitFor([&] { return term.RowText(8 + item).substr(21, 3) == ">> "; },
                              "selector on item " + std::to_string(item));
    if (!moved) return moved;
    term.SendKey(Key::kReturn);
    auto field = term.WaitForRowText(
        4, item == 3 ? "Enter Document number: Q" : "Enter text to search for: ");
    if (!field) return field;
    term.Settle();
    for (int i = 0; i < 20; ++i) term.SendKey(Key::kBackspace);  // the remembered entry
    term.Type(entry + "\r");
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult WaitForList(PtyTerminal& term) {
    auto result = term.WaitForRowText(25, "Use ");
    if (result) result = term.WaitForText("F1 to write out to file, ESC to quit");
    if (result) term.Settle();
    return result;
  }

  std::vector<std::string> Keywords() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(session_ / "keywords.log").value_or(""));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  ::testing::AssertionResult WaitForKeywords(PtyTerminal& term, std::size_t count) {
    return term.WaitFor([&] { return Keywords().size() >= count; }, "the viewer's record");
  }

  PelmoraSession session_;
  std::string viewer_;
};

TEST_F(ViewingTest, TheViewerGetsTheKeywordOfASearchAndNoneForANumber) {
  auto term = StartAtMenu(viewer_);
  ASSERT_TRUE(term);
  // Each search views its one hit and goes back to the menu.
  for (const auto& [item, keyword] : {std::pair{1, "printer"}, std::pair{2, "spooler"}}) {
    SCOPED_TRACE(keyword);
    ASSERT_TRUE(Run(*term, item, keyword));
    ASSERT_TRUE(WaitForList(*term)) << term->Dump();
    term->SendKey(Key::kReturn);
    ASSERT_TRUE(WaitForKeywords(*term, static_cast<std::size_t>(item)));
    ASSERT_TRUE(WaitForList(*term)) << term->Dump();
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();
  }
  ASSERT_TRUE(Run(*term, 3, "4711"));
  ASSERT_TRUE(WaitForKeywords(*term, 3));
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  // As the field keeps it: letters taken as capitals.
  EXPECT_EQ(Keywords(), (std::vector<std::string>{"PRINTER", "SPOOLER", "(unset)"}));
  EXPECT_TRUE(fs::is_empty(session_ / "tmp"));
}

TEST_F(ViewingTest, AViewerThatCannotBeStartedIsReportedAndTheListComesBack) {
  WriteFile(session_ / "not-executable", "#!/bin/sh\n");  // 126 from the interpreter
  for (const std::string& viewer :
       {std::string("no-such-viewer-here --option"), session_ / "not-executable"}) {
    SCOPED_TRACE(viewer);
    auto term = StartAtMenu(viewer);
    ASSERT_TRUE(term);
    ASSERT_TRUE(Run(*term, 1, "printer"));
    ASSERT_TRUE(WaitForList(*term)) << term->Dump();
    term->SendKey(Key::kReturn);
    const std::string name = viewer.substr(0, viewer.find(' '));
    const std::string message = "Error: Viewer program " + name + " could not be started";
    ASSERT_TRUE(term->WaitForRowText(24, message.substr(0, 80))) << term->Dump();
    ASSERT_TRUE(term->WaitForRowText(25, "(press any key to continue)"));
    term->Settle();
    EXPECT_TRUE(term->RowText(1).starts_with("Pelmora 1.0"));  // the frame came first
    EXPECT_EQ(term->RowText(3), Padded(""));
    EXPECT_TRUE(fs::is_empty(session_ / "tmp"));  // file and directory gone already
    term->Type("x");
    ASSERT_TRUE(WaitForList(*term)) << term->Dump();
    EXPECT_TRUE(term->RowText(3).starts_with("Q4711   Printer output stops"));
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();
    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  }
}

}  // namespace
}  // namespace testing_support
