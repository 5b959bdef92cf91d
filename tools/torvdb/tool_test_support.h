// Helpers for the torvdb tests: run the real torvdb binary with a time
// limit, read files and directories, parse a source file, and read a
// collection back through the engine.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "intake/source.h"
#include "scan/article_file.h"
#include "store/collection.h"
#include "store/record.h"
#include "support/source_fixture.h"

namespace torvdb_testing {

struct ToolResult {
  int status = -1;       // the exit status, or 128 + the signal that ended it
  int64_t peak_kib = 0;  // the most memory it held at once (its maximum resident set)
  std::string out;
  std::string err;
};

// $PELMORA_BIN_DIR/torvdb, or the torvdb beside the test program.
inline std::string ToolPath() {
  const char* dir = std::getenv("PELMORA_BIN_DIR");
  if (dir != nullptr && *dir != '\0') return std::string(dir) + "/torvdb";
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path().string() +
         "/torvdb";
}

inline int DecodeWaitStatus(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

// Starts torvdb with `args`; its output goes to `out_fd` and `err_fd`
// (closed in the parent by the caller). Returns the child's pid.
inline pid_t StartTool(const std::vector<std::string>& args, int out_fd, int err_fd) {
  const std::string path = ToolPath();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Runs torvdb with `args` to its end, at most `timeout` (then it is killed
// and the test fails).
inline ToolResult RunTool(const std::vector<std::string>& args,
                          std::chrono::seconds timeout = std::chrono::seconds(300)) {
  ToolResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }
  const pid_t pid = StartTool(args, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  bool timed_out = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "torvdb did not finish in time";
  }
  for (const pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wait_status = 0;
  rusage usage{};
  wait4(pid, &wait_status, 0, &usage);
  result.status = DecodeWaitStatus(wait_status);
  result.peak_kib = usage.ru_maxrss;
  return result;
}

// Sets an environment variable for the programs a test starts (LC_ALL for
// the locale's encoding), and puts the old value back when it goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

using testing_support::ParsedSource;
using testing_support::ParseSourceFile;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

// The names in `dir` (not recursive).
inline std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(dir, ignored)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The names a collection directory may hold after a build: the two files
// and the engine's lock file.
inline bool OnlyCollectionFiles(const std::string& dir) {
  for (const std::string& name : Entries(dir)) {
    if (name != "torvdb.mdb" && name != "torvdb.dat" && name != "torvdb.mdb-lock") return false;
  }
  return true;
}

struct StoredArticle {
  store::ArticleRecord record;
  std::string body;
};

// Every record of the collection in `dir` in NumIdx order, each with its
// body, read through the engine; a failure is a test failure.
inline std::vector<StoredArticle> ReadCollection(const std::string& dir) {
  std::vector<StoredArticle> articles;
  store::Collection collection;
  const base::Status opened = store::OpenCollection(dir, collection);
  EXPECT_TRUE(opened.ok()) << opened;
  if (!opened.ok()) return articles;
  const base::Status walked =
      store::WalkIndex(*collection.table, store::kNumIdx, [&](const store::ArticleRecord& record) {
        StoredArticle article{record, {}};
        RETURN_IF_ERROR(scan::ReadBody(*collection.text, record, article.body));
        articles.push_back(std::move(article));
        return base::Status::Ok();
      });
  EXPECT_TRUE(walked.ok()) << walked;
  return articles;
}

// strace, where this machine has it and may trace: it stops the tool at an
// exact system call, which no timer can.
inline bool CanTrace() {
  return RunTool({"help"}).status == 0 && std::system("strace -o /dev/null true 2>/dev/null") == 0;
}

// LeakSanitizer cannot work under a tracer: a sanitizer build goes without it.
inline const std::string kUntraceable =
    "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";

// Runs torvdb `args` under strace with the `nth` call of `syscall` failing
// and the process killed (SIGKILL) right there; the call itself never
// happens.
inline int RunKilledAt(const std::string& syscall, int nth, const std::vector<std::string>& args) {
  std::string command =
      kUntraceable + "strace -f -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
      ":error=EIO:signal=SIGKILL:when=" + std::to_string(nth) + " '" + ToolPath() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How often torvdb `args` makes each system call that changes a file.
inline std::map<std::string, int> CountCalls(const std::vector<std::string>& args,
                                             const std::string& log) {
  std::string command = kUntraceable + "strace -f -qq -o '" + log +
                        "' -e trace=write,pwrite64,fsync,fdatasync,rename,link,unlink,ftruncate '" +
                        ToolPath() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >/dev/null 2>'" + log + ".err'";
  std::map<std::string, int> counts;
  if (const int rc = std::system(command.c_str()); rc != 0) {
    ADD_FAILURE() << command << " -> " << rc << "\n" << ReadBytes(log + ".err");
    return counts;
  }
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    // "PID call(...)": strace pads the PID where a process has threads (a
    // sanitizer build's), and a call named with the padding traces nothing.
    const std::size_t call = line.find_first_not_of(' ', line.find(' '));
    const std::size_t paren = line.find('(');
    if (call == std::string::npos || paren == std::string::npos || paren < call) continue;
    ++counts[line.substr(call, paren - call)];
  }
  return counts;
}

}  // namespace torvdb_testing
