// First frame of a pager: starts each command in an 80x25 pseudo-terminal,
// times until MARKER (text of the file's first page) has been written, then
// waits until it writes no more for 300 ms, reads the process's peak resident
// memory, its anonymous and file-backed memory and the write calls it made
// (/proc/PID/status and io), and quits it with "q": all of it before the
// first key. The commands run in turns, round after
// round, so that a busy machine weighs on each alike.
//
//   first_frame_bench RUNS MARKER -- COMMAND [ARG]... [-- COMMAND [ARG]...]...
//
// e.g. first_frame_bench 15 'Article 1' -- build/bin/viewer big.txt -- less big.txt
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status in KiB ("VmHWM:", "RssAnon:"), or of another
// file of /proc/PID ("syscw:" in io), -1 when absent.
long StatusKib(pid_t pid, const std::string& key, const char* file = "status") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

struct Run {
  double ms = 0;
  long peak_kib = 0;
  long anon_kib = 0;
  long file_kib = 0;
  long writes = 0;
};

// Reads what the program writes until `done` holds or nothing comes for
// `quiet_ms`.
void Drain(int master, int quiet_ms) {
  for (;;) {
    char buffer[65536];
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, quiet_ms) <= 0 || read(master, buffer, sizeof buffer) <= 0) return;
  }
}

bool RunOnce(const std::vector<std::string>& command, const std::string& marker, Run& run) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    unsetenv("LESS");
    unsetenv("PELMORA_KEYWORD");
    execvp(argv[0], argv.data());
    _exit(127);
  }
  std::string output;
  bool seen = false;
  while (!seen) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) break;
    char buffer[65536];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    seen = output.find(marker) != std::string::npos;
  }
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // Whatever the program does after its first frame (the rest of the
  // layout) counts towards its memory.
  Drain(master, 300);
  run.peak_kib = StatusKib(pid, "VmHWM:");
  run.anon_kib = StatusKib(pid, "RssAnon:");
  run.file_kib = StatusKib(pid, "RssFile:");
  run.writes = StatusKib(pid, "syscw:", "io");
  if (write(master, "q", 1) != 1) kill(pid, SIGTERM);
  Drain(master, 2000);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return seen;
}

template <typename T, typename F>
T Median(std::vector<Run> runs, F field) {
  std::sort(runs.begin(), runs.end(),
            [&](const Run& a, const Run& b) { return field(a) < field(b); });
  return field(runs[runs.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::string(argv[3]) != "--") {
    std::fprintf(stderr, "usage: %s RUNS MARKER -- COMMAND [ARG]... [-- COMMAND...]\n", argv[0]);
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  const std::string marker = argv[2];
  std::vector<std::vector<std::string>> commands;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      commands.emplace_back();
    } else {
      commands.back().emplace_back(argv[i]);
    }
  }
  std::vector<std::vector<Run>> results(commands.size());
  for (int round = 0; round < runs; ++round) {
    for (size_t c = 0; c < commands.size(); ++c) {
      Run run;
      if (!RunOnce(commands[c], marker, run)) {
        std::fprintf(stderr, "%s: the marker never appeared\n", commands[c][0].c_str());
        return 1;
      }
      results[c].push_back(run);
    }
  }
  const double first = Median<double>(results[0], [](const Run& r) { return r.ms; });
  for (size_t c = 0; c < commands.size(); ++c) {
    const std::vector<Run>& r = results[c];
    const double median = Median<double>(r, [](const Run& x) { return x.ms; });
    const double least = std::min_element(r.begin(), r.end(), [](const Run& a, const Run& b) {
                           return a.ms < b.ms;
                         })->ms;
    std::string name;
    for (const std::string& word : commands[c]) name += (name.empty() ? "" : " ") + word;
    std::printf(
        "%-50s first frame: median %7.2f ms (least %7.2f), %5.2fx the first; peak RSS %ld KiB, "
        "anonymous %ld KiB, file-backed %ld KiB, %ld writes\n",
        name.c_str(), median, least, median / first,
        Median<long>(r, [](const Run& x) { return x.peak_kib; }),
        Median<long>(r, [](const Run& x) { return x.anon_kib; }),
        Median<long>(r, [](const Run& x) { return x.file_kib; }),
        Median<long>(r, [](const Run& x) { return x.writes; }));
  }
  return 0;
}
