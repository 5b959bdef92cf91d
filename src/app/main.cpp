// pelmora [OPTION]... [--] [VIEWER...]: searches the article collection in the
// current directory, or in the one -C DIR (or PELMORA_COLLECTION) names. The
// words after the options name the program that shows an article; without
// them it is the viewer installed beside pelmora, or `viewer` on PATH.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fatal.h"
#include "app/pelmora.h"
#include "base/collection_option.h"
#include "base/standard_output.h"
#include "pelmora_version.h"
#include "platform/shell_runner.h"
#include "platform/temporary_directory.h"
#include "platform/terminal.h"
#include "scan/content_scan.h"
#include "search/export.h"
#include "store/article_store.h"
#include "ui/console.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: pelmora [OPTION]... [--] [VIEWER [ARGUMENT]...]\n"
    "Search the support articles in the current directory (torvdb.mdb and\n"
    "torvdb.dat) by a word in their titles, a word in their text, or their\n"
    "number, on an 80x25 colour text screen, and read them or write them out.\n"
    "With -C DIR (or PELMORA_COLLECTION=DIR) the collection is the one in DIR,\n"
    "which may be read-only; articles written out (F1) still go to the current\n"
    "directory.\n"
    "\n"
    "VIEWER and its ARGUMENTs, joined with blanks, are the command that shows an\n"
    "article: Pelmora adds the article file's path and runs it through\n"
    "$COMSPEC -c, or /bin/sh -c when COMSPEC is not set. Without them it runs\n"
    "viewer, the pager that comes with Pelmora, from pelmora's own directory\n"
    "or else from PATH. After a title or content search the command finds the\n"
    "keyword in the environment variable PELMORA_KEYWORD:\n"
    "  pelmora 'less -I -p \"$PELMORA_KEYWORD\"'\n"
    "Words after -- are the viewer command even when they start with a dash.\n"
    "\n"
    "  -C, --collection DIR  open the collection in DIR\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 when you leave Pelmora, 1 when the terminal cannot be used,\n"
    "2 for a wrong command line or an error that stops the program.\n";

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
  // Options come first; the first plain word, or whatever follows "--",
  // starts the viewer command ("pelmora less -R" passes -R to less).
  int first_word = 1;
  std::optional<std::string> collection;
  const std::vector<std::string_view> words(argv, argv + argc);
  for (; first_word < argc; ++first_word) {
    const std::string_view arg = argv[first_word];
    std::size_t at = static_cast<std::size_t>(first_word);
    std::string wrong;
    const base::CollectionOption taken = base::TakeCollectionOption(words, at, collection, wrong);
    first_word = static_cast<int>(at);
    if (taken == base::CollectionOption::kWrong) {
      std::fprintf(stderr, "pelmora: %s\nTry 'pelmora --help' for more information.\n",
                   wrong.c_str());
      return 2;
    }
    if (taken == base::CollectionOption::kTaken) continue;
    if (arg == "--") {
      ++first_word;
      break;
    }
    if (arg == "-" || !arg.starts_with('-')) break;
    if (arg == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return base::FinishStandardOutput("pelmora");
    }
    if (arg == "--version") {
      std::printf("pelmora %s\n%s\n", pelmora_build::kVersion.data(),
                  pelmora_build::kWarrantyLine.data());
      return base::FinishStandardOutput("pelmora");
    }
    std::fprintf(stderr,
                 "pelmora: unrecognized option '%s'\n"
                 "Try 'pelmora --help' for more information.\n",
                 argv[first_word]);
    return 2;
  }
  app::StartUp start_up;
  start_up.command_tail = app::CommandTail(argc - first_word + 1, argv + first_word - 1);
  if (start_up.command_tail.empty()) start_up.command_tail = DefaultViewer();
  start_up.scan_threads = search::ScanThreads(std::getenv("PELMORA_THREADS"));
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
