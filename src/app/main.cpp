// pelmora [OPTION]... [--] [VIEWER...]: searches the article collection in the
// current directory, or in the one -C DIR (or PELMORA_COLLECTION) names. The
// words after the options name the program that shows an article; without
// them it is the viewer installed beside pelmora, or `viewer` on PATH.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "app/fatal.h"
#include "app/pelmora.h"
#include "base/command_line.h"
#include "platform/shell_runner.h"
#include "platform/temporary_directory.h"
#include "platform/terminal.h"
#include "scan/content_scan.h"
#include "search/export.h"
#include "store/article_store.h"
#include "ui/console.h"

namespace {

// The command line: options first; the first word that is no option, or
// whatever follows "--", starts the viewer command ("pelmora less -R" passes
// -R to less).
base::ProgramSpec CommandLineSpec() {
  base::ProgramSpec program;
  program.name = "pelmora";
  program.usage = {"[OPTION]... [--] [VIEWER [ARGUMENT]...]"};
  program.summary =
      "Search the support articles in the current directory (torvdb.mdb and\n"
      "torvdb.dat) by a word in their titles, a word in their text, or their\n"
      "number, on an 80x25 colour text screen, and read them or write them out.\n"
      "With -C DIR (or PELMORA_COLLECTION=DIR) the collection is the one in DIR,\n"
      "which may be read-only; articles written out (F1) still go to the current\n"
      "directory.\n"
      "\n"
      "VIEWER and its ARGUMENTs, joined with blanks, are the command that shows an\n"
      "article: Pelmora adds the article file's path and runs it through\n"
      "$COMSPEC -c --, or /bin/sh -c -- when COMSPEC is not set. Without them it\n"
      "runs pelmora-viewer, the pager that comes with Pelmora, from pelmora's own\n"
      "directory or else from PATH. After a title or content search the command\n"
      "finds the keyword in the environment variable PELMORA_KEYWORD:\n"
      "  pelmora 'less -I -p \"$PELMORA_KEYWORD\"'\n"
      "Words after -- are the viewer command even when they start with a dash.\n";
  program.options = {{'C', "collection", "DIR", "open the collection in DIR"}};
  program.details =
      "Exit status: 0 when you leave Pelmora, 1 when the terminal cannot be used,\n"
      "2 for a wrong command line or an error that stops the program.\n";
  program.stop_at_first_operand = true;
  return program;
}

// The default viewer command: the viewer beside this program's executable
// when there is one, so that a copy started by its path or from anywhere
// uses its own; else `pelmora-viewer`, looked for on PATH by the interpreter.
std::string DefaultViewer() {
  constexpr const char* kViewer = "pelmora-viewer";
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return kViewer;
  const std::filesystem::path beside = self.parent_path() / kViewer;
  if (!std::filesystem::is_regular_file(beside, error) || access(beside.c_str(), X_OK) != 0) {
    return kViewer;
  }
  return search::ShellQuote(beside.string());
}

}  // namespace

int main(int argc, char** argv) {
  const base::ProgramSpec program = CommandLineSpec();
  const base::ParsedCommandLine command_line = base::ParseCommandLine(program, argc, argv);
  if (std::optional<int> answered = base::AnswerCommandLine(program, command_line)) {
    return *answered;
  }
  std::optional<std::string> collection = command_line.Last("collection");
  if (collection && collection->empty()) {
    const std::string wrong = base::UsageErrorText("pelmora", "the directory name is empty");
    std::fwrite(wrong.data(), 1, wrong.size(), stderr);
    return 2;
  }
  app::StartUp start_up;
  start_up.command_tail = app::CommandTail(command_line.operands);
  if (start_up.command_tail.empty()) start_up.command_tail = DefaultViewer();
  start_up.scan_threads = scan::ScanThreads(std::getenv("PELMORA_THREADS"));
  platform::SetTemporaryDirectory(platform::TemporaryDirectoryFrom(std::getenv("TMPDIR")));
  if (!collection) {
    if (const char* named = std::getenv("PELMORA_COLLECTION"); named != nullptr && *named != 0) {
      collection = named;
    }
  }
  // The collection elsewhere: looked at and opened there, the current
  // directory left as the user's.
  std::unique_ptr<store::ArticleStoreSource> elsewhere;
  if (collection) {
    elsewhere = store::MakeDirectoryStore(*collection);
    store::InstallArticleStoreSource(elsewhere.get());
  }

  platform::Terminal terminal;
  if (base::Status started = terminal.Start(); !started.ok()) {
    std::fprintf(stderr, "pelmora: %s\n", started.Message().c_str());
    return 1;
  }
  app::SetTerminalRestorer([] { platform::RestoreTerminal(); });
  ui::SetFatalHandler([](const base::Status& status) { app::FatalStop(status); });
  ui::InstallConsole(&terminal, &terminal, &terminal);
  platform::ShellCommandRunner runner(terminal);
  search::InstallCommandRunner(&runner);
  search::InstallFileSystem(&platform::RealFileSystem());

  int status = 0;
  // Errors are values everywhere in the program; an exception reaching here
  // (memory exhausted in the standard library) still takes the one fatal path.
  try {
    status = app::RunPelmora(start_up, terminal);
  } catch (const std::bad_alloc&) {
    app::FatalStop(base::Status(base::kOutOfMemory));
  } catch (const std::exception& e) {
    app::FatalStop(base::Status(base::kInternalError, e.what()));
  }
  terminal.Stop();
  return status;
}
