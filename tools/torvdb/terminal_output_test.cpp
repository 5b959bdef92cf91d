// Whatever a command prints to a terminal, under every locale, no control
// byte reaches it raw: no C0 control but tab and line ends, and no C1
// control (a lone 9B is CSI to an 8-bit terminal; C2 9B is CSI in UTF-8).
// Each command runs on a real pseudo-terminal, its standard output and
// error both, with a collection and sources full of hostile bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;
using torvdb_testing::ScopedEnv;
using torvdb_testing::StartTool;
using torvdb_testing::WriteBytes;

// Every byte but the line end, as a title or a body might hold them.
std::string EveryByte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    if (b != '\n') bytes += static_cast<char>(b);
  }
  return bytes;
}

// Runs torvdb with `args`, standard output and error on one terminal, and
// returns what reached the terminal.
std::string RunOnTerminal(const std::vector<std::string>& args) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty";
    return {};
  }
  const pid_t pid = StartTool(args, slave, slave);
  close(slave);
  std::string shown;
  char buffer[65536];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // EIO: the last writer has gone
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return shown;
}

// The first control `shown` holds, described, or "" when there is none.
std::string FirstControl(const std::string& shown, bool utf8) {
  for (std::size_t i = 0; i < shown.size();) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    const bool layout = byte == '\t' || byte == '\n' || byte == '\r';
    if ((byte < 0x20 || byte == 0x7F) && !layout)
      return "C0 " + std::to_string(byte) + " at " + std::to_string(i);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    if (!utf8) {
      if (byte <= 0x9F) return "C1 byte " + std::to_string(byte) + " at " + std::to_string(i);
      ++i;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(std::string_view(shown).substr(i), code_point);
    if (length == 0) return "a byte of no character at " + std::to_string(i);
    if (code_point <= 0x9F) return "C1 control at " + std::to_string(i);
    i += length;
  }
  return {};
}

class TerminalOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No Latin-1 locale comes with the system: one is compiled for the test.
    locales_ = new TempDir;
    const std::string command =
        "localedef -i en_US -f ISO-8859-1 " + locales_->File("latin1") + " > /dev/null 2>&1";
    latin1_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }

  static TempDir* locales_;
  static bool latin1_;
};

TempDir* TerminalOutputTest::locales_ = nullptr;
bool TerminalOutputTest::latin1_ = false;

TEST_F(TerminalOutputTest, NoCommandSendsAControlToATerminal) {
  const std::string every = EveryByte();
  TempCollection c({{"1", every.substr(0, 75), "P\x9b", "V\x1b", "O\x85", every + "\n" + every},
                    {"22", every.substr(128, 75), "P", "V", "O", "title\n"}});
  TempDir work;
  // A source whose name and text hold C1 controls, raw and in UTF-8, and
  // characters without a form.
  const std::string hostile =
      "a\xc2\x9b"
      "b\x9b";
  std::filesystem::create_directory(work.File("src"));
  WriteBytes(work.File("src/" + hostile + ".txt"),
             "Number: 7\nTitle: T \xc2\x9b\xc2\x85 \U0001F600\nProduct: P\nVersion: V\nOS: O\n\n"
             "body \xc2\x9b \xe2\x80\xae \U0001F600\n");
  WriteBytes(work.File("bad/" + hostile + ".txt"), "Title: no number \x9b\x1b[2J\n\nx\n");
  const std::vector<std::vector<std::string>> kCommands = {
      {"search", "--title", "title", c.dir()},
      {"search", "--title", "title", "--format", "tsv", c.dir()},
      {"search", "--content", "title", "--format", "json", c.dir()},
      {"list", c.dir()},
      {"list", "--format", "tsv", c.dir()},
      {"show", "1", c.dir()},
      {"show", "--utf8", "1", c.dir()},
      {"show", "--cp437", "1", c.dir()},
      {"show", "--body", "1", c.dir()},
      {"show", "--body", "--cp437", "1", c.dir()},
      {"check", c.dir()},
      {"build", "-C", work.File("db"), work.File("src")},
      {"build", "-C", work.File("db"), work.File("bad")},
      {"add", "-C", work.File("db"), work.File("bad")},
      {"remove", "-C", work.File("db"), "\x9b"},
      {"compact", work.File("db" + hostile)},
      {"export", "--out", work.File("out"), c.dir()},
      {"search", "--title", "\x9b\xc2\x9b", c.dir()},
      {"--\x9b"},
      {"help", "show"},
  };
  struct Locale {
    const char* name;
    bool utf8;
  };
  std::vector<Locale> locales = {{"C", false}, {"POSIX", false}, {"C.UTF-8", true}};
  if (latin1_) locales.push_back({"latin1", false});
  const ScopedEnv locale_path("LOCPATH", locales_->path().c_str());
  for (const Locale& locale : locales) {
    const ScopedEnv all("LC_ALL", locale.name);
    for (const std::vector<std::string>& args : kCommands) {
      std::filesystem::remove_all(work.File("out"));
      const std::string shown = RunOnTerminal(args);
      // Every one of them prints something, its output or why it failed.
      EXPECT_GE(shown.size(), 20u) << locale.name << ": " << testing::PrintToString(args);
      const std::string control = FirstControl(shown, locale.utf8);
      EXPECT_EQ(control, "") << locale.name << ": torvdb " << testing::PrintToString(args) << "\n"
                             << testing::PrintToString(shown);
    }
  }
  if (!latin1_) GTEST_SKIP() << "no Latin-1 locale could be made (localedef, package locales)";
}

}  // namespace
}  // namespace torvdb
