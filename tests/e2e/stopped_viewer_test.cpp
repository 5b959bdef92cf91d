// A viewer that Ctrl+Z stopped, together with the program, when a signal
// then ends the program: the viewer is continued so that it sees the end
// and can act on it (a pager restores its terminal, a script its files),
// rather than waiting stopped for the grace time to run out and being
// killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

TEST(StoppedViewerTest, ASignalThatEndsTheProgramContinuesTheStoppedViewerFirst) {
  PelmoraSession session;
  session.MakeSampleCollection();
  const std::string viewer = session / "tidy-viewer";
  // On SIGTERM the viewer notes that it saw it; stopped, it never could.
  WriteFile(viewer,
            "#!/bin/sh\n"
            "trap 'echo saw-term > \"" +
                session / "viewer.ended" +
                "\"; exit 0' TERM\n"
                "echo $$ > \"" +
                session / "viewer.pid" +
                "\"\n"
                "while :; do sleep 0.05; done\n",
            /*executable=*/true);
  auto term = session.StartJob({viewer});
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
  term->Type("e\r");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitFor([&] { return ReadFile(session / "viewer.pid").has_value(); },
                            "the viewer to start"));
  const pid_t viewer_pid = std::stoi(*ReadFile(session / "viewer.pid"));
  const struct Reaper {
    pid_t pid;
    ~Reaper() { kill(pid, SIGKILL); }
  } reaper{viewer_pid};

  // Ctrl+Z reaches the viewer, the terminal's foreground; the program
  // stops with it.
  term->Send("\x1a");
  ASSERT_TRUE(term->WaitForStop());
  // The end arrives while both are stopped; the program alone is continued,
  // as a shell's `kill` and then `fg` of another job would leave it.
  term->Signal(SIGTERM);
  kill(term->pid(), SIGCONT);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{false, 0, SIGTERM}));
  EXPECT_EQ(ReadFile(session / "viewer.ended"), std::optional<std::string>("saw-term\n"))
      << "the viewer was ended without being continued";
  EXPECT_TRUE(PelmoraSession::TerminalIsSane(*term));
}

}  // namespace
}  // namespace testing_support
