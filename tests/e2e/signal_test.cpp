// Signals that end the program: the terminal comes back whatever the
// program was doing, and a signal while an article is viewed ends the
// viewer and removes the article file and its private directory first.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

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
      {"the bundled viewer", "exec '" + BinDir() + "/pelmora-viewer' \"$1\""},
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
      // Runs in a process group of its own: should a check below fail before
      // the program ends it, it must not outlive the test.
      const struct Reaper {
        pid_t pid;
        ~Reaper() {
          if (ProcessRuns(pid)) kill(pid, SIGKILL);
        }
      } reaper{viewer_pid};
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

// Every signal whose default action ends a process (signal(7): the "Term"
// and "Core" ones, real-time signals included): at the menu, in a field, in
// the list and while an article is viewed, the terminal comes back sane,
// the viewer's article file goes, and the program ends as the signal would.
// (A content search over a sample this small ends before a signal could
// reach it; its threads take signals as the rest of the program does.)
std::vector<int> SignalsThatEndAProcess() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                              SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                              SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMIN + 5);
  signals.push_back(SIGRTMAX);
  return signals;
}

enum class Place { kMenu, kField, kList, kViewer };

// One test a place, so that the runner can take them side by side.
class EverySignalTest : public SignalTest, public ::testing::WithParamInterface<Place> {};

TEST_P(EverySignalTest, GivesTheTerminalBackAndLeavesNoFile) {
  const Place place = GetParam();
  // The interpreter runs the viewer as "exec": the viewer is then the
  // program's own child, reaped the moment it ends. Run as a plain command
  // it would be the interpreter's child, orphaned when both end, and the
  // program waits for every process of the viewer's group to go, which an
  // orphan does only when the system's init reaps it: where init is slow
  // at that, each signal took the program's whole grace time of a second.
  // EndingWhileViewingEndsTheViewerAndRemovesTheArticleFile runs it so.
  const std::string viewer =
      "exec " +
      InstallNotingViewer("noting-viewer", "exec '" + BinDir() + "/pelmora-viewer' \"$1\"");
  for (int sig : SignalsThatEndAProcess()) {
    SCOPED_TRACE(strsignal(sig));
    std::remove((session_ / "viewer.file").c_str());
    auto term = session_.Start({viewer});
    ASSERT_TRUE(term);
    ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
    if (place == Place::kField || place == Place::kList) {
      term->SendKey(Key::kReturn);
      ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
    }
    if (place == Place::kList) {
      term->Type("e\r");
      ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
    }
    if (place == Place::kViewer) {
      ASSERT_TRUE(ViewFirstHit(*term));
      ASSERT_TRUE(term->WaitFor(
          [&] {
            const auto noted = ReadFile(session_ / "viewer.file");
            return noted && !noted->empty();
          },
          "the viewer to start"));
    }
    term->Settle();
    term->Signal(sig);
    EXPECT_EQ(term->WaitForExit(), (ExitStatus{false, 0, sig}));
    EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
    if (place == Place::kViewer) {
      const std::string file = *ReadFile(session_ / "viewer.file");
      EXPECT_FALSE(FileExists(file)) << file;
      EXPECT_FALSE(FileExists(DirectoryOf(file))) << DirectoryOf(file);
    }
  }
}

std::string PlaceName(const ::testing::TestParamInfo<Place>& param) {
  constexpr const char* kNames[] = {"AtTheMenu", "InAField", "InTheList", "InTheViewer"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Places, EverySignalTest,
                         ::testing::Values(Place::kMenu, Place::kField, Place::kList,
                                           Place::kViewer),
                         PlaceName);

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
