/*
 * Runs programs on a pseudo-terminal inside the session's own directory and gives tests the steps
 * they share. The start methods differ only in the options they fill in, and all end in StartWith.
 * Screen helpers wait for known rows and hand back an assertion result, so a test calls
 * WaitForMenu before ChooseMenuItem, which counts from the first item. RunTorvdb works without a
 * terminal, through a shell pipe in the same directory, so both kinds of program see the same
 * files.
 */
#include "support/pelmora_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace testing_support {

std::unique_ptr<PtyTerminal> PelmoraSession::Start(
    std::vector<std::string> args, int rows, int columns,
    std::map<std::string, std::optional<std::string>> env) {
  return StartProgram(BinDir() + "/pelmora", std::move(args), rows, columns, std::move(env));
}

std::unique_ptr<PtyTerminal> PelmoraSession::StartProgram(
    const std::string& program, std::vector<std::string> args, int rows, int columns,
    std::map<std::string, std::optional<std::string>> env) {
  PtyOptions options;
  options.argv = {program};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.rows = rows;
  options.columns = columns;
  options.env = std::move(env);
  return StartWith(std::move(options));
}

// Takes no screen size, so rows and columns keep the defaults of PtyOptions.
std::unique_ptr<PtyTerminal> PelmoraSession::StartJob(
    std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env) {
  PtyOptions options;
  options.env = std::move(env);
  options.argv = {BinDir() + "/pelmora"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.job_control = true;
  return StartWith(std::move(options));
}

// Sets the working directory last, overriding any the options carried. A failed start is recorded
// as a test failure and returns null, so callers must check the pointer before using it.
std::unique_ptr<PtyTerminal> PelmoraSession::StartWith(PtyOptions options) {
  options.cwd = dir_.path();
  std::string error;
  auto term = PtyTerminal::Start(options, &error);
  if (!term) ADD_FAILURE() << error;
  return term;
}

::testing::AssertionResult PelmoraSession::ChooseMenuItem(PtyTerminal& term, int item) {
  // Item 1 needs no key press and sits on row 9; item 3 takes two presses and is awaited on row
  // 11. Return is sent only once the selector is seen there, or it could choose another item.
  for (int i = 1; i < item; ++i) term.SendKey(Key::kDown);
  auto moved = term.WaitFor([&] { return term.RowText(8 + item).substr(21, 3) == ">> "; },
                            "selector on item " + std::to_string(item));
  if (!moved) return moved;
  term.SendKey(Key::kReturn);
  const std::string prompt = item == 3 ? "Enter Document number: Q" : "Enter text to search for: ";
  auto shown = term.WaitForRowText(4, prompt);
  if (shown) term.Settle();
  return shown;
}

::testing::AssertionResult PelmoraSession::WaitForResultList(PtyTerminal& term) {
  auto shown = term.WaitForRowText(25, "F1 to write out to file, ESC to quit");
  if (shown) term.Settle();
  return shown;
}

// A failure here is an EXPECT, so the test runs on without the collection.
void PelmoraSession::MakeSampleCollection(int articles) {
  std::string output;
  EXPECT_EQ(RunTorvdb({"sample", "--articles", std::to_string(articles)}, &output), 0) << output;
}

::testing::AssertionResult PelmoraSession::TerminalIsSane(const PtyTerminal& term) {
  // Each fault is appended rather than returned at once, so one failure names them all.
  const struct termios modes = term.Termios();
  std::string wrong;
  if (!(modes.c_lflag & ICANON)) wrong += " -icanon";
  if (!(modes.c_lflag & ECHO)) wrong += " -echo";
  if (!(modes.c_lflag & ISIG)) wrong += " -isig";
  if (!(modes.c_iflag & ICRNL)) wrong += " -icrnl";
  if (!(modes.c_oflag & OPOST)) wrong += " -opost";
  if (!term.CursorVisible()) wrong += " cursor hidden";
  if (term.AltScreen()) wrong += " alternate screen";
  if (wrong.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "terminal left with" << wrong << "\n" << term.Dump();
}

::testing::AssertionResult PelmoraSession::WaitForMenu(PtyTerminal& term, milliseconds timeout) {
  auto result = term.WaitFor(
      [&] {
        // The selector must be on row 9, the first item, not just anywhere in the menu.
        return term.RowText(12).find("Exit to DOS") != std::string::npos &&
               term.RowText(25).starts_with("Use ↑ ↓ to move selector, RETURN to select") &&
               term.RowText(9).find(">> ") != std::string::npos;
      },
      "the main menu", timeout);
  if (result) term.Settle();
  return result;
}

std::string PelmoraSession::InstallRecordingViewer() {
  const std::string script = dir_ / "record-viewer";
  const std::string log = dir_ / "viewer.log";
  // Arguments are logged in brackets, so "a" and "b c" give [a][b c]. The line is appended before
  // the count, making the first copy viewed-1.txt; the single quotes close around $n so the shell
  // expands it.
  std::string text =
      "#!/bin/sh\n"
      "# Records how it was run and what it was given.\n"
      "line=''\n"
      "for a in \"$@\"; do line=\"$line[$a]\"; done\n"
      "printf '%s\\n' \"$line\" >> '" +
      log +
      "'\n"
      "n=$(wc -l < '" +
      log +
      "')\n"
      "cat \"$1\" > '" +
      dir_.path() + "/viewed-'$n'.txt'\n";
  WriteFile(script, text, /*executable=*/true);
  return script;
}

std::vector<std::string> PelmoraSession::ViewerRuns() const {
  std::vector<std::string> runs;
  const auto log = ReadFile(dir_ / "viewer.log");
  // No log means the viewer never ran, which gives an empty list.
  if (!log) return runs;
  std::istringstream lines(*log);
  for (std::string line; std::getline(lines, line);) runs.push_back(line);
  return runs;
}

int PelmoraSession::RunTorvdb(const std::vector<std::string>& args, std::string* output) const {
  std::string command = "cd '" + dir_.path() + "' && '" + BinDir() + "/torvdb'";
  for (const auto& a : args) {
    std::string quoted = "'";
    // A quote inside an argument closes the string, adds an escaped quote and reopens it: it's
    // becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buffer[4096];
  // Reads to the end before pclose, so the child can't block on a full pipe.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = text;
  // A child ended by a signal has no exit code and gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
