// viewer FILE: shows a text file in the program's 80 x 25 look (pager.h).
// Exit status 0 after ESC or q; 1 when the file cannot be read or the
// terminal cannot be used; 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pager.h"
#include "platform/terminal.h"

namespace {

// The whole file, or false with the reason in `error`.
bool ReadWholeFile(const char* path, std::string* bytes, std::string* error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    *error = std::strerror(EISDIR);
    return false;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      close(fd);
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: viewer FILE\n");
    return 2;
  }
  std::string bytes;
  std::string error;
  if (!ReadWholeFile(argv[1], &bytes, &error)) {
    std::fprintf(stderr, "viewer: cannot read %s: %s\n", argv[1], error.c_str());
    return 1;
  }

  // The banner names the file, not the directory it was put in.
  const std::string path = argv[1];
  const size_t slash = path.find_last_of('/');
  viewer::Pager pager(slash == std::string::npos ? path : path.substr(slash + 1), bytes);
  platform::Terminal terminal;
  if (const base::Status status = terminal.Start(); !status.ok()) {
    std::fprintf(stderr, "viewer: %s\n", status.Message().c_str());
    return 1;
  }
  platform::Frame frame;
  do {
    pager.Render(frame);
    terminal.Present(frame);
  } while (pager.HandleKey(terminal.WaitKey()) == viewer::KeyResult::kStay);
  terminal.Stop();
  return 0;
}
