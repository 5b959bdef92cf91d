// Signals that end the program: the terminal comes back whatever the
// program was doing, and a signal while an article is viewed ends the
// viewer and removes the article file and its private directory first.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

// Whether process `pid` still runs (a zombie has ended).
bool ProcessRuns(pid_t pid) {
  const std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// From the start: a title search for "e", then RETURN on the first hit of
// the list, which hands the article to the viewer.
::testing::AssertionResult ViewFirstHit(PtyTerminal& term) {
  if (auto menu = PelmoraSession::WaitForMenu(term); !menu) return menu;
  term.SendKey(Key::kReturn);
  if (auto prompt = term.WaitForRowText(4, "Enter text to search for: "); !prompt) return prompt;
  term.Type("e\r");
  if (auto list = term.WaitForRowText(25, "F1 to write out to file, ESC to quit"); !list) {
    return list;
  }
  term.SendKey(Key::kReturn);
  return ::testing::AssertionSuccess();
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { session_.MakeSampleCollection(); }

  // A viewer that notes its process id and the file it was given, then
  // runs `then` (with "$1" the file).
  std::string InstallNotingViewer(const std::string& name, const std::string& then) {
    const std::string script = session_ / name;
    WriteFile(script,
              "#!/bin/sh\n"
              "echo $$ > '" +
                  session_ / "viewer.pid" +
                  "'\n"
                  "printf '%s' \"$1\" > '" +
                  session_ / "viewer.file" + "'\n" + then + "\n",
              /*executable=*/true);
    return script;
  }

  PelmoraSession session_;
};

TEST_F(SignalTest, QuitAndCrashSignalsAtTheMenuGiveTheTerminalBack) {
  for (int sig : {SIGQUIT, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(sig));
    auto term = session_.Start();
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    term->Signal(sig);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{false, 0, sig}));
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
  }
}

TEST_F(SignalTest, EndingWhileViewingEndsTheViewerAndRemovesTheArticleFile) {
  const struct {
    const char* name;
    std::string then;
  } viewers[] = {
      // The bundled viewer, which gives the terminal back itself on SIGTERM.
      {"the bundled viewer", "exec '" + BinDir() + "/viewer' \"$1\""},
      // One that ignores SIGTERM and SIGHUP: it is killed after a grace time.
      {"a viewer deaf to SIGTERM", "trap '' TERM HUP\nwhile :; do sleep 1; done"},
  };
  for (const auto& viewer : viewers) {
    for (int sig : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(viewer.name) + ", " + strsignal(sig));
      std::remove((session_ / "viewer.pid").c_str());
      std::remove((session_ / "viewer.file").c_str());
      auto term = session_.Start({InstallNotingViewer("noting-viewer", viewer.then)});
      ASSERT_TRUE(term);
      ASSERT_TRUE(ViewFirstHit(*term));
      ASSERT_TRUE(term->WaitFor(
          [&] {
            const auto noted = ReadFile(session_ / "viewer.file");
            return ReadFile(session_ / "viewer.pid") && noted && !noted->empty();
          },
          "the viewer to start"));
      term->Settle();
      const std::string file = *ReadFile(session_ / "viewer.file");
      const pid_t viewer_pid = std::stoi(*ReadFile(session_ / "viewer.pid"));
      ASSERT_TRUE(FileExists(file));
      ASSERT_TRUE(ProcessRuns(viewer_pid));

      term->Signal(sig);
      EXPECT_EQ(term->WaitForExit(), (ExitStatus{false, 0, sig}));
      EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
      EXPECT_FALSE(FileExists(file)) << file;
      EXPECT_FALSE(FileExists(DirectoryOf(file))) << DirectoryOf(file);
      // Ended before the program was: nothing is left to wait for.
      EXPECT_FALSE(ProcessRuns(viewer_pid));
    }
  }
}

// An interpreter that cannot be started at all is a fatal stop; the
// terminal, which the failed child may already have taken, comes back to
// the program first, so it ends with the terminal sane instead of stopping.
TEST_F(SignalTest, AnInterpreterThatCannotStartLeavesTheTerminalToTheProgram) {
  auto term = session_.StartJob({}, {{"COMSPEC", session_ / "no-such-shell"}});
  ASSERT_TRUE(term);
  ASSERT_TRUE(ViewFirstHit(*term));
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 2, 0})) << term->Dump();
  EXPECT_FALSE(term->Stopped());
  EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
}

}  // namespace
}  // namespace testing_support
