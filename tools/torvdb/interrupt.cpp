#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace torvdb {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<const store::CollectionBuilder*> active_builder{nullptr};
struct sigaction previous[sizeof(kSignals) / sizeof(kSignals[0])];

// Only async-signal-safe calls from here on: unlink (inside the builder),
// write and _exit.
extern "C" void OnInterrupt(int signal_number) {
  // Before Begin and after Commit the builder has no temporary paths: then
  // there is nothing to remove and the collection may already be the new one.
  const store::CollectionBuilder* builder = active_builder.load();
  const bool building = builder != nullptr && builder->temp_text_path()[0] != '\0';
  if (building) builder->RemoveTemporaryFiles();
  static constexpr char kUnchanged[] =
      "\ntorvdb: interrupted; nothing was changed, the old collection stays\n";
  static constexpr char kInterrupted[] = "\ntorvdb: interrupted\n";
  ssize_t ignored = building ? write(STDERR_FILENO, kUnchanged, sizeof(kUnchanged) - 1)
                             : write(STDERR_FILENO, kInterrupted, sizeof(kInterrupted) - 1);
  (void)ignored;
  _exit(128 + signal_number);
}

}  // namespace

InterruptGuard::InterruptGuard(const store::CollectionBuilder& builder) {
  active_builder.store(&builder);
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &previous[i]);
  }
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous[i], nullptr);
  }
  active_builder.store(nullptr);
}

}  // namespace torvdb
