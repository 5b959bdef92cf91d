#include "platform/shell_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Records the handover; `on_resume` looks at the world as the program sees
// it when it takes the terminal back.
class RecordingHandover : public TerminalHandover {
 public:
  void Suspend() override { events.push_back("suspend"); }
  void Resume() override {
    events.push_back("resume");
    if (on_resume) on_resume();
  }
  std::vector<std::string> events;
  std::function<void()> on_resume;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShellRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* c = std::getenv("COMSPEC")) saved_comspec_ = c;
    unsetenv("COMSPEC");
    char pattern[] = "/tmp/shell_runner_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (saved_comspec_) {
      setenv("COMSPEC", saved_comspec_->c_str(), 1);
    } else {
      unsetenv("COMSPEC");
    }
    fs::remove_all(dir_);
  }

  // A stand-in interpreter that writes each argument it got on a line of
  // `args`, then runs the command with /bin/sh.
  fs::path WriteRecordingInterpreter() {
    const fs::path script = dir_ / "interpreter";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string()
                          << "'\nshift 2\nexec /bin/sh -c \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  std::string Out(const char* name) const { return (dir_ / name).string(); }

  base::Status Run(const std::string& command) {
    return runner_.Run(command, {}, {}, exit_status_);
  }

  int exit_status_ = -1;

  RecordingHandover handover_;
  ShellCommandRunner runner_{handover_};
  fs::path dir_;
  std::optional<std::string> saved_comspec_;
};

TEST_F(ShellRunnerTest, WithoutComspecRunsShellAndHandsTheTerminalOverAroundIt) {
  const std::string out = Out("out");
  bool written_before_resume = false;
  handover_.on_resume = [&] { written_before_resume = fs::exists(out); };

  EXPECT_EQ(ShellCommandRunner::Interpreter(), "/bin/sh");
  const base::Status status = Run("printf '%s|' 'a b' \"c  d\" e 'it'\\''s' > '" + out + "'");
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(ReadFile(out), "a b|c  d|e|it's|");
  EXPECT_EQ(handover_.events, (std::vector<std::string>{"suspend", "resume"}));
  EXPECT_TRUE(written_before_resume)
      << "the program took the terminal back before the command ended";
}

TEST_F(ShellRunnerTest, EmptyComspecCountsAsUnset) {
  setenv("COMSPEC", "", 1);
  EXPECT_EQ(ShellCommandRunner::Interpreter(), "/bin/sh");
  ASSERT_TRUE(Run("echo hi > '" + Out("out") + "'").ok());
  EXPECT_EQ(ReadFile(Out("out")), "hi\n");
}

TEST_F(ShellRunnerTest, ComspecNamesTheInterpreterWhichGetsDashCAndTheWholeCommand) {
  const fs::path interpreter = WriteRecordingInterpreter();
  setenv("COMSPEC", interpreter.c_str(), 1);
  const std::string command = "echo 'Q123.TXT' > '" + Out("out") + "'";
  ASSERT_TRUE(Run(command).ok());
  EXPECT_EQ(ReadFile(dir_ / "args"), "-c\n--\n" + command + "\n");
  EXPECT_EQ(ReadFile(Out("out")), "Q123.TXT\n");
}

// The interpreter's exit status comes back as it is (126 and 127: the
// command could not be run at all; 128 + N: signal N ended it), and none of
// them is an error of the runner.
TEST_F(ShellRunnerTest, ReportsTheInterpretersExitStatus) {
  const fs::path plain = dir_ / "not-executable";
  std::ofstream(plain) << "echo\n";
  struct Case {
    std::string command;
    int exit_status;
  };
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"'" + plain.string() + "' Q1.TXT 2>/dev/null", 126},
      {"no-such-viewer-program Q1.TXT 2>/dev/null", 127},
      {"kill -TERM $$", 128 + SIGTERM},
      {"kill -KILL $$", 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    exit_status_ = -1;
    EXPECT_TRUE(Run(c.command).ok()) << c.command;
    EXPECT_EQ(exit_status_, c.exit_status) << c.command;
  }
  EXPECT_EQ(handover_.events.size(), 2 * std::size(cases));
}

// The command runs in a process group of its own (so that the program can
// end all of it), led by the interpreter.
TEST_F(ShellRunnerTest, TheCommandLeadsAProcessGroupOfItsOwn) {
  const std::string out = Out("groups");
  ASSERT_TRUE(Run("echo $$ $(cut -d' ' -f5 /proc/$$/stat) > '" + out + "'").ok());
  std::istringstream line(ReadFile(out));
  pid_t shell = 0, group = 0;
  line >> shell >> group;
  EXPECT_GT(shell, 0);
  EXPECT_EQ(group, shell);
  EXPECT_NE(group, getpgrp());
}

// The command sees the changes it was given, a set variable replacing the
// program's own and an unset one gone; the program's environment is as it
// was, so nothing else running in the program ever sees them.
TEST_F(ShellRunnerTest, TheCommandGetsItsEnvironmentChangesAndTheProgramKeepsItsOwn) {
  ASSERT_EQ(setenv("PELMORA_RUNNER_KEPT", "program", 1), 0);
  ASSERT_EQ(setenv("PELMORA_RUNNER_GONE", "program", 1), 0);
  const std::string out = Out("env");
  const EnvironmentChanges changes = {{"PELMORA_RUNNER_KEPT", "it's a \"word\""},
                                      {"PELMORA_RUNNER_GONE", std::nullopt},
                                      {"PELMORA_RUNNER_NEW", ""}};
  ASSERT_TRUE(
      runner_
          .Run("printf '%s|%s|%s|' \"$PELMORA_RUNNER_KEPT\" \"${PELMORA_RUNNER_GONE-unset}\" "
               "\"${PELMORA_RUNNER_NEW-unset}\" > '" +
                   out + "'",
               {}, changes, exit_status_)
          .ok());
  EXPECT_EQ(ReadFile(out), "it's a \"word\"|unset||");
  EXPECT_STREQ(getenv("PELMORA_RUNNER_KEPT"), "program");
  EXPECT_STREQ(getenv("PELMORA_RUNNER_GONE"), "program");
  EXPECT_EQ(getenv("PELMORA_RUNNER_NEW"), nullptr);
  unsetenv("PELMORA_RUNNER_KEPT");
  unsetenv("PELMORA_RUNNER_GONE");
}

TEST(ChangedEnvironmentTest, DropsChangedNamesOnlyAndAddsTheSetOnes) {
  std::string a = "A=1", ab = "AB=2", b = "B=3", bare = "C";
  char* base[] = {a.data(), ab.data(), b.data(), bare.data(), nullptr};
  EXPECT_EQ(ShellCommandRunner::ChangedEnvironment(base, {{"A", "x"}, {"B", std::nullopt}}),
            (std::vector<std::string>{"AB=2", "C", "A=x"}));
  EXPECT_EQ(ShellCommandRunner::ChangedEnvironment(base, {{"C", std::nullopt}}),
            (std::vector<std::string>{"A=1", "AB=2", "B=3"}));
  EXPECT_EQ(ShellCommandRunner::ChangedEnvironment(nullptr, {{"A", "1"}}),
            (std::vector<std::string>{"A=1"}));
}

TEST_F(ShellRunnerTest, AnInterpreterThatCannotStartIsAnErrorAndTheTerminalComesBack) {
  setenv("COMSPEC", (dir_ / "missing-shell").c_str(), 1);
  base::Status status = Run("echo hi");
  EXPECT_EQ(status.code(), base::kIllegalFunctionCall);
  EXPECT_NE(status.Message().find("missing-shell"), std::string::npos) << status;
  EXPECT_EQ(handover_.events, (std::vector<std::string>{"suspend", "resume"}));

  const fs::path not_executable = dir_ / "plain-file";
  std::ofstream(not_executable) << "echo\n";
  setenv("COMSPEC", not_executable.c_str(), 1);
  EXPECT_EQ(Run("echo hi").code(), base::kIllegalFunctionCall);
}

// Ctrl+C typed while the viewer runs reaches the command's group alone and
// stops the command; the program keeps its own handling of SIGINT, which
// then comes only from outside, to act on it (the guard ends the program).
std::atomic<int> interrupts_seen{0};

TEST_F(ShellRunnerTest, InterruptStopsTheCommandAndReachesTheProgramOnlyFromOutside) {
  struct sigaction counting = {};
  counting.sa_handler = [](int) { ++interrupts_seen; };
  sigemptyset(&counting.sa_mask);
  struct sigaction before = {};
  sigaction(SIGINT, &counting, &before);

  // The command dies of an interrupt, its parent goes on.
  ASSERT_TRUE(Run("kill -INT $$; echo survived > '" + Out("b") + "'").ok());
  EXPECT_FALSE(fs::exists(Out("b")));
  EXPECT_EQ(exit_status_, 128 + SIGINT);
  EXPECT_EQ(interrupts_seen, 0);
  // One sent to the program meanwhile is the program's to act on.
  ASSERT_TRUE(Run("kill -INT $PPID; echo command-ok > '" + Out("a") + "'").ok());
  EXPECT_EQ(ReadFile(Out("a")), "command-ok\n");
  EXPECT_EQ(interrupts_seen, 1);

  struct sigaction after = {};
  sigaction(SIGINT, &before, &after);
  EXPECT_EQ(after.sa_handler, counting.sa_handler) << "SIGINT handling changed";
}

// A command that starts with a dash is a command (not found here), not an
// option of the interpreter's.
TEST_F(ShellRunnerTest, ACommandThatStartsWithADashIsACommand) {
  ASSERT_TRUE(Run("-x 2>/dev/null").ok());
  EXPECT_EQ(exit_status_, 127);
}

}  // namespace
}  // namespace platform
