// The program under test, started in its own temporary working directory:
// the collection, the article files and the viewer's records all land there
// and go with the session.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_terminal.h"

namespace testing_support {

class PelmoraSession {
 public:
  PelmoraSession() = default;

  const std::string& dir() const { return dir_.path(); }
  std::string operator/(std::string_view name) const { return dir_ / name; }

  // Starts the built pelmora with `args` in the session directory, in a
  // terminal of `rows` x `columns`. A start that fails is a test failure and
  // gives nullptr.
  std::unique_ptr<PtyTerminal> Start(std::vector<std::string> args = {}, int rows = 25,
                                     int columns = 80,
                                     std::map<std::string, std::optional<std::string>> env = {});
  // The same for any program (a copy of pelmora elsewhere, say).
  std::unique_ptr<PtyTerminal> StartProgram(
      const std::string& program, std::vector<std::string> args, int rows = 25, int columns = 80,
      std::map<std::string, std::optional<std::string>> env = {});
  // Starts pelmora with `args` as a job under a stand-in shell
  // (PtyOptions::job_control), so that it can stop and be continued.
  std::unique_ptr<PtyTerminal> StartJob(std::vector<std::string> args = {},
                                        std::map<std::string, std::optional<std::string>> env = {});

  // Makes a sample collection of `articles` articles (torvdb sample) in the
  // session directory; a failure is a test failure.
  void MakeSampleCollection(int articles = 20);

  // Whether the terminal is in the state a shell needs: line mode, echo,
  // signal keys, CR to LF on input, output processing, the cursor shown and
  // the normal screen (not the alternate one).
  static ::testing::AssertionResult TerminalIsSane(const PtyTerminal& term);

  // Waits until the main menu stands complete (all four captions and the
  // hint line) and the screen has settled.
  static ::testing::AssertionResult WaitForMenu(PtyTerminal& term,
                                                milliseconds timeout = kDefaultTimeout);
  // From the menu with the selector on item 1, runs item `item` (1 to 3)
  // and waits until its field stands on row 4.
  static ::testing::AssertionResult ChooseMenuItem(PtyTerminal& term, int item);
  // Waits until the result list's hint line stands and the screen settled.
  static ::testing::AssertionResult WaitForResultList(PtyTerminal& term);

  // A viewer for the program's command line: a shell script that appends
  // one line per run to viewer.log in the session directory (its arguments,
  // each in brackets: "[Q123.TXT]") and copies the file it is given to
  // viewed-N.txt (N = 1, 2, ... per run). Returns the script's path.
  std::string InstallRecordingViewer();
  // Lines of viewer.log so far.
  std::vector<std::string> ViewerRuns() const;

  // Runs the built torvdb with `args` in the session directory and waits
  // for it. Returns its exit status; `output` gets stdout and stderr.
  int RunTorvdb(const std::vector<std::string>& args, std::string* output = nullptr) const;

 private:
  std::unique_ptr<PtyTerminal> StartWith(PtyOptions options);
  TempDir dir_;
};

}  // namespace testing_support
