#include "intake/man/filter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace intake {
namespace {

constexpr std::size_t kErrorKept = 4096;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

int DecodeWait(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

FilterResult RunFilter(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment, std::string_view input,
                       const FilterLimits& limits) {
  FilterResult result;
  // The input goes through a socket, not a pipe: a send to a program that
  // stopped reading fails with EPIPE instead of raising SIGPIPE here.
  int in_pair[2];
  int out_pipe[2];
  int err_pipe[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  Fd in_ours(in_pair[0]);
  Fd in_theirs(in_pair[1]);
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  Fd out_ours(out_pipe[0]);
  Fd out_theirs(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  Fd err_ours(err_pipe[0]);
  Fd err_theirs(err_pipe[1]);
  shutdown(in_ours.get(), SHUT_RD);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_theirs.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_theirs.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_theirs.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  in_theirs.Close();
  out_theirs.Close();
  err_theirs.Close();
  if (spawned != 0) {
    result.error = std::strerror(spawned);
    return result;
  }
  result.started = true;
  SetNonBlocking(in_ours.get());
  SetNonBlocking(out_ours.get());
  SetNonBlocking(err_ours.get());

  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::size_t sent = 0;
  if (input.empty()) in_ours.Close();
  char buffer[65536];
  bool stop = false;
  while (!stop && (out_ours.get() >= 0 || err_ours.get() >= 0)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd fds[3] = {
        {out_ours.get(), POLLIN, 0}, {err_ours.get(), POLLIN, 0}, {in_ours.get(), POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = send(in_ours.get(), input.data() + sent, input.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A program that stops reading early has all it wants.
      if (sent == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in_ours.Close();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = i == 0 ? result.output : result.error;
        const std::size_t room = i == 0 ? limits.output : kErrorKept;
        sink.append(buffer,
                    std::min(static_cast<std::size_t>(n), room - std::min(room, sink.size())));
        if (i == 0 && result.output.size() >= limits.output) {
          result.too_long = true;
          stop = true;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (i == 0 ? out_ours : err_ours).Close();
      }
    }
  }
  if (result.timed_out || result.too_long) kill(pid, SIGKILL);
  in_ours.Close();
  out_ours.Close();
  err_ours.Close();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_status = DecodeWait(status);
  return result;
}

}  // namespace intake
