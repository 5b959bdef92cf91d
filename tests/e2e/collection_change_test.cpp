// Pelmora running while torvdb changes its collection beside it: it keeps
// working, each search sees the collection as it is when the search begins,
// never a mix of two states, and a result list reads its bodies from the
// collection it was found in.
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
  EXPECT_EQ(term->RowText(3), Entry(1, "Printer stops, new version")) << term->Dump();
  EXPECT_EQ(term->RowText(5), Entry(3, "Printer smears")) << term->Dump();

  // The body it shows belongs to the record it shows.
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitFor([&] { return session.ViewerRuns().size() == 1; }, "the viewer run"));
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  const std::string viewed = ReadFile(session / "viewed-1.txt").value_or("");
  EXPECT_TRUE(viewed.starts_with("The new body.\r\n")) << viewed;

  term->SendKey(Key::kEscape);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
  EXPECT_FALSE(fs::exists(session / ".torvdb.mdb.old"));
}

TEST(CollectionChangeTest, EachOperationSeesTheCollectionAsItIsWhenItBegins) {
  PelmoraSession session;
  for (const char* dir : {"v1", "v2", "v3", "v4"}) fs::create_directories(session / dir);
  WriteFile(session / "v1/1.txt", Source(1, "Printer stops", "Body one.\n"));
  WriteFile(session / "v1/2.txt", Source(2, "Modem hangs", "Body two.\n"));
  WriteFile(session / "v2/3.txt", Source(3, "Printer smears", "Body three: toner.\n"));
  WriteFile(session / "v3/4.txt", Source(4, "Fax fails", "Body four.\n"));
  WriteFile(session / "v4/3.txt", Source(3, "Printer smears, new", "New body of three.\n"));
  std::string output;
  const auto torvdb = [&](const std::vector<std::string>& args) {
    EXPECT_EQ(session.RunTorvdb(args, &output), 0) << output;
  };
  torvdb({"build", "v1"});

  auto term = session.Start({session.InstallRecordingViewer()});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  // Runs menu item `item`, erases `erase` characters of what its field holds,
  // types `entry` and RETURN.
  const auto run = [&](int item, const std::string& entry, int erase = 0) {
    for (int i = 1; i < item; ++i) term->SendKey(Key::kDown);
    EXPECT_TRUE(term->WaitFor([&] { return term->RowText(8 + item).substr(21, 3) == ">> "; },
                              "the selector on item " + std::to_string(item)));
    term->SendKey(Key::kReturn);
    EXPECT_TRUE(term->WaitForRowText(
        4, item == 3 ? "Enter Document number: Q" : "Enter text to search for: "));
    for (int i = 0; i < erase; ++i) term->SendKey(Key::kBackspace);
    term->Type(entry + "\r");
  };
  const auto list = [&](std::vector<std::string> expected) {
    EXPECT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
    term->Settle();
    expected.resize(3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(term->RowText(3 + 2 * i), Padded(expected[i])) << term->Dump();
    }
  };
  const auto menu = [&] {
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  };
  // Waits for viewer run `n` to start; what it was given can be read once
  // the program shows its screen again.
  const auto viewer_ran = [&](std::size_t n) {
    EXPECT_TRUE(term->WaitFor([&] { return session.ViewerRuns().size() == n; },
                              "viewer run " + std::to_string(n)));
  };
  const auto viewed = [&](std::size_t n) {
    return ReadFile(session / ("viewed-" + std::to_string(n) + ".txt")).value_or("");
  };

  run(1, "printer");
  list({Entry(1, "Printer stops")});
  menu();

  torvdb({"add", "v2"});
  run(1, "");
  list({Entry(1, "Printer stops"), Entry(3, "Printer smears")});
  menu();

  torvdb({"remove", "1"});
  run(1, "");
  list({Entry(3, "Printer smears")});
  menu();
  run(2, "toner", 7);
  list({Entry(3, "Printer smears")});
  menu();

  torvdb({"add", "v3"});
  run(3, "4");
  viewer_ran(1);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  EXPECT_TRUE(viewed(1).starts_with("Body four.\r\n")) << viewed(1);

  // A list found before a change reads its bodies from the collection it was
  // found in, even after a compact replaced both files under it; the next
  // search reads the new one.
  run(1, "printer", 5);
  list({Entry(3, "Printer smears")});
  torvdb({"add", "v4"});
  torvdb({"compact"});
  term->SendKey(Key::kReturn);
  viewer_ran(2);
  list({Entry(3, "Printer smears")});
  EXPECT_TRUE(viewed(2).starts_with("Body three: toner.\r\n")) << viewed(2);
  menu();
  run(1, "");
  list({Entry(3, "Printer smears, new")});
  term->SendKey(Key::kReturn);
  viewer_ran(3);
  list({Entry(3, "Printer smears, new")});
  EXPECT_TRUE(viewed(3).starts_with("New body of three.\r\n")) << viewed(3);
  menu();

  // A collection removed under the program stops it at the next search with
  // the message that says so, the terminal given back first.
  fs::remove(session / "torvdb.mdb");
  run(1, "");
  const auto status = term->WaitForExit();
  ASSERT_TRUE(status) << term->Dump();
  EXPECT_TRUE(status->exited && status->code != 0) << *status;
  std::string screen = term->ScreenText();
  std::erase(screen, '\n');
  EXPECT_NE(screen.find("Pelmora stopped: No article collection here (torvdb.mdb not found in"),
            std::string::npos)
      << term->Dump();
  EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
}

}  // namespace
}  // namespace testing_support
