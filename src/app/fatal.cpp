#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace app {
namespace {

std::function<void()>& TerminalRestorer() {
  static std::function<void()> restore;
  return restore;
}

}  // namespace

void SetTerminalRestorer(std::function<void()> restore) { TerminalRestorer() = std::move(restore); }

void FatalStop(const base::Status& status) {
  // Take the restorer out first: an error raised while restoring must not
  // come back here and loop.
  auto restore = std::exchange(TerminalRestorer(), nullptr);
  if (restore) restore();
  std::fprintf(stderr, "Pelmora stopped: %s (error %d)\n", status.Message().c_str(), status.code());
  std::fflush(stderr);
  std::_Exit(kFatalExitStatus);
}

}  // namespace app
