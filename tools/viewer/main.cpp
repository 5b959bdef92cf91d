// viewer [OPTION]... FILE: shows a text file in the program's 80 x 25 look
// (pager.h), at the first line that holds $PELMORA_KEYWORD when that is set.
// Exit status 0 after ESC or q, and after --help and --version; 1 when the
// file cannot be read or the terminal cannot be used; 2 for a wrong command
// line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pager.h"
#include "pelmora_version.h"
#include "platform/terminal.h"

namespace {

// The whole file, or false with the reason in `error`.
// The most of a file the pager takes in: it holds the bytes it shows, so a
// damaged article whose body claims gigabytes of zero fill must not be read
// whole.
constexpr int64_t kMaxShownBytes = 16 * 1024 * 1024;

// The start of a file that holds its first page whatever its lines: a screen
// row takes at most 80 bytes and its line end.
constexpr int64_t kFirstPartBytes = 64 * 1024;

// Reads `path` into `bytes`, at most `limit` bytes of a regular file (of
// anything else, kMaxShownBytes); `left_out` is set to the bytes past that.
bool ReadShownPart(const char* path, int64_t limit, std::string* bytes, int64_t* left_out,
                   std::string* error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat info;
  const bool looked = fstat(fd, &info) == 0;
  if (looked && S_ISDIR(info.st_mode)) {
    close(fd);
    *error = std::strerror(EISDIR);
    return false;
  }
  *left_out = 0;
  const bool regular = looked && S_ISREG(info.st_mode);
  const int64_t most = regular ? std::min(limit, kMaxShownBytes) : kMaxShownBytes;
  // Room for the whole file at once: no copy as the string grows.
  if (regular) bytes->reserve(static_cast<size_t>(std::min<int64_t>(info.st_size, most)));
  char buffer[65536];
  for (;;) {
    const size_t room = static_cast<size_t>(most - static_cast<int64_t>(bytes->size()));
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      close(fd);
      return false;
    }
    bytes->append(buffer, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes->size()) == most) {
      if (fstat(fd, &info) == 0 && info.st_size > most) *left_out = info.st_size - most;
      break;
    }
  }
  close(fd);
  return true;
}

constexpr std::string_view kHelp =
    "Usage: viewer [OPTION]... FILE\n"
    "Show a text file a screenful at a time in Pelmora's 80x25 colour look.\n"
    "\n"
    "When PELMORA_KEYWORD is set and not empty (Pelmora sets it to the keyword\n"
    "of the search the article was found by), the file opens at the first line\n"
    "that holds the keyword, with every occurrence highlighted; letters a to z\n"
    "match their capitals, every other character only itself.\n"
    "\n"
    "Keys: Up/k and Down/j a line, PgUp/b and PgDn/Space a page, Home/g and\n"
    "End/G the first and last page, / a keyword to find, n and N the next and\n"
    "previous occurrence, ? or h a help line, q or ESC to quit.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 after q or ESC, 1 when the file cannot be read or the\n"
    "terminal cannot be used, 2 for a wrong command line.\n";

// Ends --help and --version: 0 when all of it reached standard output, else
// 1 with the reason (a full disk, a closed pipe).
int FinishOutput() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "viewer: write error: %s\n", std::strerror(errno));
  return 1;
}

// A wrong command line: the reason and the hint, on standard error.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "viewer: %s\nTry 'viewer --help' for more information.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_done || arg == "-" || !arg.starts_with('-')) {
      files.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--help") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return FinishOutput();
    } else if (arg == "--version") {
      std::printf("viewer (Pelmora) %s\n%s\n", pelmora_build::kVersion.data(),
                  pelmora_build::kWarrantyLine.data());
      return FinishOutput();
    } else {
      return UsageError("unrecognized option '" + std::string(arg) + "'");
    }
  }
  if (files.empty()) return UsageError("missing file operand");
  if (files.size() > 1) return UsageError("extra operand '" + files[1] + "'");

  const std::string& path = files.front();
  // The banner names the file, not the directory it was put in.
  const size_t slash = path.find_last_of('/');
  const std::string title = slash == std::string::npos ? path : path.substr(slash + 1);
  const char* keyword = std::getenv("PELMORA_KEYWORD");
  if (keyword == nullptr) keyword = "";
  // Without a keyword the first frame is the file's first page: it goes out
  // from the file's first part, before the rest is read and laid out. (A
  // keyword may lie anywhere: its first frame needs the whole file.)
  std::string bytes;
  std::string error;
  int64_t left_out = 0;
  const int64_t first_limit = *keyword == '\0' ? kFirstPartBytes : kMaxShownBytes;
  if (!ReadShownPart(path.c_str(), first_limit, &bytes, &left_out, &error)) {
    std::fprintf(stderr, "viewer: cannot read %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  platform::Terminal terminal;
  if (const base::Status status = terminal.Start(); !status.ok()) {
    std::fprintf(stderr, "viewer: %s\n", status.Message().c_str());
    return 1;
  }
  platform::Frame frame;
  if (first_limit == kFirstPartBytes && left_out > 0) {
    viewer::Pager(title, std::move(bytes)).RenderFirstPage(frame);
    terminal.Present(frame);
    bytes.clear();
    if (!ReadShownPart(path.c_str(), kMaxShownBytes, &bytes, &left_out, &error)) {
      terminal.Stop();
      std::fprintf(stderr, "viewer: cannot read %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  if (left_out > 0) {
    bytes +=
        "\n[The remaining " + std::to_string(left_out) + " bytes of this file are not shown]\n";
  }
  viewer::Pager pager(title, std::move(bytes), keyword);
  // The first page goes out before the rest of a long file is laid out.
  pager.RenderFirstPage(frame);
  terminal.Present(frame);
  pager.LayOutAll();
  do {
    pager.Render(frame);
    terminal.Present(frame);
  } while (pager.HandleKey(terminal.WaitKey()) == viewer::KeyResult::kStay);
  terminal.Stop();
  return 0;
}
