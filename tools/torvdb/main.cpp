// torvdb: builds, checks, samples and searches article collections.
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli.h"
#include "output.h"
#include "platform/cores.h"
#include "platform/temporary_directory.h"
#include "scan/content_scan.h"
#include "store/text_file.h"

namespace {

// The threads of a search and of the reading of sources: PELMORA_THREADS
// when it is a whole number from 1 on, else the cores this process may run
// on (under taskset, the CPUs it names).
int ThreadCount(const char* wanted) {
  if (wanted != nullptr && *wanted != 0) {
    char* end = nullptr;
    const long threads = std::strtol(wanted, &end, 10);
    if (*end == 0 && threads >= 1) return search::ScanThreads(wanted);
  }
  return std::clamp(platform::UsableCores(), 1, search::kMaxScanThreads);
}

}  // namespace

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
  // Inputs read once, here: the temporary directory and the thread count.
  platform::SetTemporaryDirectory(platform::TemporaryDirectoryFrom(std::getenv("TMPDIR")));
  int status = torvdb::kExitFailure;
  try {
    status = torvdb::Main(args, streams, ThreadCount(std::getenv("PELMORA_THREADS")));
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
