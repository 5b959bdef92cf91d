// A collection that lives elsewhere: pelmora -C DIR (or PELMORA_COLLECTION)
// on a shared, read-only collection owned by someone else, in a real
// terminal. Every search, viewing and retrieval work; F1 writes its file
// into the user's own current directory; nothing is made or changed in DIR.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

class CollectionDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's own directory holds both: it must be searchable by the
    // user the program runs as.
    fs::permissions(session_.dir(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    fs::create_directories(session_ / "articles");
    WriteFile(session_ / "articles/4711.txt",
              "Number: 4711\nTitle: Printer output stops\nProduct: Writer\nVersion: 2.1\n"
              "OS: Linux\n\nThe printer stops after the first page.\n");
    WriteFile(session_ / "articles/42.txt",
              "Number: 42\nTitle: Modem drops the line\nProduct: Comm\nVersion: 3.0\n"
              "OS: DOS\n\nThe modem hangs up.\n");
    std::string output;
    ASSERT_EQ(session_.RunTorvdb({"build", "-C", shared(), "articles"}, &output), 0) << output;
    ASSERT_EQ(session_.RunTorvdb({"show", "4711", "-C", shared()}, &article_4711_), 0);
    ASSERT_EQ(session_.RunTorvdb({"show", "42", "-C", shared()}, &article_42_), 0);
    // Read-only for everybody, owned by the one who built it.
    for (const auto& entry : fs::directory_iterator(shared())) {
      chmod(entry.path().c_str(), 0444);
    }
    chmod(shared().c_str(), 0555);
    shared_before_ = Entries(shared());

    // The user's own directory, with a viewer that keeps what it was given.
    fs::create_directory(home());
    WriteFile(
        home() + "/show",
        "#!/bin/sh\ncat \"$1\" > viewed.txt\nprintf '%s' \"$PELMORA_KEYWORD\" > keyword.txt\n",
        /*executable=*/true);
    chmod((home() + "/show").c_str(), 0755);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(home().c_str(), kNobody, kNobody), 0);
      // The build tree may lie where nobody cannot reach it (a checkout in a
      // private temporary directory): the programs run from a copy here.
      fs::create_directory(programs());
      for (const char* name : {"pelmora", "pelmora-viewer", "libtorvisam.so"}) {
        fs::copy_file(BinDir() + "/" + name, programs() + "/" + name);
      }
    }
  }

  std::string programs() const { return geteuid() == 0 ? session_ / "bin" : BinDir(); }

  std::string shared() const { return session_ / "shared"; }
  std::string home() const { return session_ / "home"; }

  std::unique_ptr<PtyTerminal> StartInHome(std::vector<std::string> args,
                                           std::map<std::string, std::optional<std::string>> env) {
    PtyOptions options;
    options.argv = {programs() + "/pelmora"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = home();
    options.env = std::move(env);
    options.as_nobody_when_root = true;
    std::string error;
    auto term = PtyTerminal::Start(options, &error);
    if (!term) ADD_FAILURE() << error;
    return term;
  }

  PelmoraSession session_;
  std::string article_4711_;
  std::string article_42_;
  std::set<std::string> shared_before_;
};

::testing::AssertionResult Choose(PtyTerminal& term, int item) {
  return PelmoraSession::ChooseMenuItem(term, item);
}

::testing::AssertionResult WaitForBrowser(PtyTerminal& term) {
  return PelmoraSession::WaitForResultList(term);
}

TEST_F(CollectionDirTest, EveryReaderWorksOnAReadOnlyCollectionAndF1WritesHere) {
  struct Start {
    const char* how;
    std::vector<std::string> args;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Start starts[] = {
      {"-C DIR", {"-C", shared(), "./show"}, {}},
      {"--collection=DIR", {"--collection=" + shared(), "./show"}, {}},
      {"PELMORA_COLLECTION", {"./show"}, {{"PELMORA_COLLECTION", shared()}}},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.how);
    fs::remove(home() + "/Q4711.TXT");
    auto term = StartInHome(start.args, start.env);
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();

    // Title search, write-out, then viewing the same hit.
    ASSERT_TRUE(Choose(*term, 1)) << term->Dump();
    term->Type("printer\r");
    ASSERT_TRUE(WaitForBrowser(*term)) << term->Dump();
    EXPECT_EQ(term->RowText(3).substr(0, 30), "Q4711   Printer output stops  ");
    term->SendKey(Key::kF1);
    ASSERT_TRUE(term->WaitForRowText(25, "File was written to Q4711.TXT")) << term->Dump();
    term->Type(" ");
    ASSERT_TRUE(WaitForBrowser(*term)) << term->Dump();
    EXPECT_EQ(ReadFile(home() + "/Q4711.TXT"), article_4711_);
    struct stat written {};
    ASSERT_EQ(stat((home() + "/Q4711.TXT").c_str(), &written), 0);
    EXPECT_EQ(written.st_uid, geteuid() == 0 ? kNobody : geteuid()) << "the permission bits held";
    term->SendKey(Key::kReturn);
    ASSERT_TRUE(WaitForBrowser(*term)) << term->Dump();
    EXPECT_EQ(ReadFile(home() + "/viewed.txt"), article_4711_);
    EXPECT_EQ(ReadFile(home() + "/keyword.txt"), "PRINTER");
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();

    // Content search; its field opens with the last keyword.
    ASSERT_TRUE(Choose(*term, 2)) << term->Dump();
    for (int i = 0; i < 7; ++i) term->SendKey(Key::kBackspace);
    term->Type("hangs up\r");
    ASSERT_TRUE(WaitForBrowser(*term)) << term->Dump();
    EXPECT_EQ(term->RowText(3).substr(0, 30), "Q42     Modem drops the line  ");
    term->SendKey(Key::kEscape);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();

    // Retrieval by number.
    ASSERT_TRUE(Choose(*term, 3)) << term->Dump();
    term->Type("42\r");
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();
    EXPECT_EQ(ReadFile(home() + "/viewed.txt"), article_42_);

    term->SendKey(Key::kEscape);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0})) << term->Dump();
    EXPECT_EQ(Entries(shared()), shared_before_) << "nothing made in the collection's directory";
    EXPECT_FALSE(fs::exists(home() + "/torvdb.dat")) << "nothing made in the current one";
  }
}

// A directory the user may not write to and that holds no collection: no
// torvdb.dat is made there, and the first search says what is missing.
TEST_F(CollectionDirTest, AReadOnlyDirectoryWithoutACollectionGetsNothingMade) {
  const std::string empty = session_ / "empty";
  fs::create_directory(empty);
  chmod(empty.c_str(), 0555);
  auto term = StartInHome({"-C", empty, "./show"}, {});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term)) << term->Dump();
  ASSERT_TRUE(Choose(*term, 1)) << term->Dump();
  term->Type("x\r");
  const auto status = term->WaitForExit();
  ASSERT_TRUE(status) << term->Dump();
  EXPECT_EQ(status->code, 2);
  std::string screen = term->ScreenText();
  std::erase(screen, '\n');
  EXPECT_NE(
      screen.find("Pelmora stopped: No article collection here (torvdb.mdb not found in " + empty),
      std::string::npos)
      << term->Dump();
  EXPECT_TRUE(Entries(empty).empty());
}

}  // namespace
}  // namespace testing_support
