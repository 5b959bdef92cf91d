// pelmora [VIEWER...]: searches the article collection in the current
// directory. The arguments name the program that shows an article.
#include <cstdio>
#include <exception>
#include <new>

#include "app/fatal.h"
#include "app/pelmora.h"
#include "platform/shell_runner.h"
#include "platform/terminal.h"
#include "search/export.h"
#include "ui/console.h"

int main(int argc, char** argv) {
  const std::string tail = app::CommandTail(argc, argv);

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
    status = app::RunPelmora(tail, terminal);
  } catch (const std::bad_alloc&) {
    app::FatalStop(base::Status(base::kOutOfMemory));
  } catch (const std::exception& e) {
    app::FatalStop(base::Status(base::kInternalError, e.what()));
  }
  terminal.Stop();
  return status;
}
