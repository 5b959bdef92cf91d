// torvdb: builds, checks, samples and searches article collections.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "output.h"
#include "platform/temporary_directory.h"
#include "scan/content_scan.h"
#include "store/text_file.h"

int main(int argc, char** argv) {
  // Titles are printed in the locale's encoding; only the character type
  // is taken, so numbers keep their plain form.
  std::setlocale(LC_CTYPE, "");
  std::ios::sync_with_stdio(false);
  // Every command ends the process: its exit frees the text's map.
  store::LeaveTextMapsToExit();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const torvdb::Streams streams{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1};
  // Nothing a command prints may reach a terminal as a control sequence.
  const bool utf8 = torvdb::LocaleCodeset() == "UTF-8";
  const torvdb::TerminalGuard safe_out(std::cout, streams.out_is_terminal, utf8);
  const torvdb::TerminalGuard safe_err(std::cerr, isatty(STDERR_FILENO) == 1, utf8);
  // Inputs read once, here: the temporary directory, the thread count and
  // the collection the environment names.
  platform::SetTemporaryDirectory(platform::TemporaryDirectoryFrom(std::getenv("TMPDIR")));
  int status = torvdb::kExitFailure;
  try {
    torvdb::Defaults defaults;
    defaults.scan_threads = scan::ScanThreads(std::getenv("PELMORA_THREADS"));
    if (const char* named = std::getenv("PELMORA_COLLECTION"))
      defaults.environment_collection = named;
    status = torvdb::Main(args, streams, std::move(defaults));
  } catch (const std::exception& e) {
    // Memory exhausted in the standard library, say: a clear line, not an abort.
    std::cout.flush();
    std::cerr << "torvdb: "
              << (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what()) << "\n";
    return torvdb::kExitFailure;
  }
  std::cout.flush();
  // A command that failed has said why; `search` keeps its own status.
  if (const base::Status written = torvdb::OutputStatus(std::cout);
      !written.ok() && status == torvdb::kExitOk) {
    std::cerr << "torvdb: " << written.Message() << "\n";
    return torvdb::kExitFailure;
  }
  return status;
}
