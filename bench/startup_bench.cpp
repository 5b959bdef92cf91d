// Start-up to the menu on screen: starts pelmora in a pseudo-terminal of 80x25
// on a collection, times until the menu's hint line has been written, reads
// the process's anonymous memory there, then leaves with ESC.
//
//   startup_bench PELMORA COLLECTION_DIR [RUNS]
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// RssAnon of `pid` in KiB: memory that is not file pages mapped from disk.
long AnonymousKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

struct Run {
  double ms;
  long anon_kib;
};

bool StartOnce(const char* pelmora, const char* dir, Run& run) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const auto start = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(127);
    setenv("TERM", "xterm-256color", 1);
    execl(pelmora, pelmora, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The hint line is the last thing the menu draws before it waits.
  const std::string marker = "ESC to quit";
  std::string output;
  bool seen = false;
  while (!seen) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    seen = output.find(marker) != std::string::npos;
  }
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.anon_kib = AnonymousKib(pid);
  if (write(master, "\x1b", 1) != 1) kill(pid, SIGTERM);
  // Drain until the program has gone, so it never blocks on a full pty.
  for (;;) {
    char buffer[4096];
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 2000) <= 0 || read(master, buffer, sizeof buffer) <= 0) break;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return seen;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PELMORA COLLECTION_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  // The program starts in the collection's directory: resolve its path first.
  char* pelmora = realpath(argv[1], nullptr);
  if (pelmora == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    Run run{};
    if (!StartOnce(pelmora, argv[2], run)) {
      std::fprintf(stderr, "run %d: the menu never appeared\n", i + 1);
      return 1;
    }
    results.push_back(run);
  }
  std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  long anon_max = 0;
  for (const Run& r : results) anon_max = std::max(anon_max, r.anon_kib);
  std::printf("start-up to menu: min %.2f ms, median %.2f ms, max %.2f ms over %d runs\n",
              results.front().ms, results[results.size() / 2].ms, results.back().ms, runs);
  std::printf("anonymous memory at the menu: %ld KiB at most\n", anon_max);
  return 0;
}
