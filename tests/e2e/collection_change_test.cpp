// Pelmora running while torvdb changes its collection beside it: it keeps
// working, and what it shows is the collection as it was or as it became,
// never a mix of the two.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string Source(int number, const std::string& title, const std::string& body) {
  return "Number: " + std::to_string(number) + "\nTitle: " + title +
         "\nProduct: Example Writer\nVersion: 2.1\nOS: Linux\n\n" + body;
}

std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

std::string Entry(int number, const std::string& title) {
  std::string label = "Q" + std::to_string(number);
  label.resize(8, ' ');
  return Padded(label + title);
}

TEST(CollectionChangeTest, PelmoraKeepsWorkingWhileTheCollectionChangesBesideIt) {
  PelmoraSession session;
  fs::create_directories(session / "old");
  fs::create_directories(session / "new");
  WriteFile(session / "old/1.txt", Source(1, "Printer stops", "The old body of one.\n"));
  WriteFile(session / "old/2.txt", Source(2, "Modem hangs", "Body two.\n"));
  std::string output;
  ASSERT_EQ(session.RunTorvdb({"build", "old"}, &output), 0) << output;

  auto term = session.Start({session.InstallRecordingViewer()});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  const auto search = [&](const std::string& keyword) {
    term->SendKey(Key::kReturn);
    EXPECT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
    term->Type(keyword + "\r");
  };
  search("printer");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  EXPECT_EQ(term->RowText(3), Entry(1, "Printer stops"));
  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));

  // A new version of 1, a new printer article, then a compact that
  // replaces both files under the running program.
  WriteFile(session / "new/1.txt", Source(1, "Printer stops, new version", "The new body.\n"));
  WriteFile(session / "new/3.txt", Source(3, "Printer smears", "Body three.\n"));
  ASSERT_EQ(session.RunTorvdb({"add", "new"}, &output), 0) << output;
  ASSERT_EQ(session.RunTorvdb({"compact"}, &output), 0) << output;

  search("");  // the field still holds PRINTER
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->Settle();
  const bool old_state = term->RowText(3) == Entry(1, "Printer stops");
  const bool new_state = term->RowText(3) == Entry(1, "Printer stops, new version") &&
                         term->RowText(5) == Entry(3, "Printer smears");
  ASSERT_TRUE(old_state || new_state) << term->Dump();
  if (old_state) {
    EXPECT_EQ(term->RowText(5), Padded("")) << term->Dump();
  }

  // The body it shows belongs to the record it shows.
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitFor([&] { return session.ViewerRuns().size() == 1; }, "the viewer run"));
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  const std::string viewed = ReadFile(session / "viewed-1.txt").value_or("");
  EXPECT_TRUE(viewed.starts_with(old_state ? "The old body of one.\r\n" : "The new body.\r\n"))
      << viewed;

  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  EXPECT_FALSE(fs::exists(session / ".torvdb.mdb.old"));
}

}  // namespace
}  // namespace testing_support
