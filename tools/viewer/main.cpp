// viewer [OPTION]... FILE: shows a text file in the program's 80 x 25 look
// (pager.h), at the first line that holds $PELMORA_KEYWORD when that is set.
// Exit status 0 after ESC or q, and after --help and --version; 1 when the
// file cannot be read or the terminal cannot be used; 2 for a wrong command
// line.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pager.h"
#include "base/standard_output.h"
#include "pelmora_version.h"
#include "platform/file_system.h"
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

// Reads `path` into `bytes`, at most `limit` bytes of a file that tells its
// size (of one that tells none, a pipe, kMaxShownBytes); `left_out` is set
// to the bytes past that.
bool ReadShownPart(const std::string& path, int64_t limit, std::string* bytes, int64_t* left_out,
                   std::string* error) {
  std::unique_ptr<platform::File> file;
  base::Status status = platform::RealFileSystem().Open(path, platform::OpenMode::kRead, file);
  int64_t told = 0;
  if (status.ok()) status = file->Size(told);
  const int64_t most = told > 0 ? std::min(limit, kMaxShownBytes) : kMaxShownBytes;
  // Room for the whole file at once: no copy as the string grows.
  if (status.ok() && told > 0) bytes->reserve(static_cast<std::size_t>(std::min(told, most)));
  // Read until the end, not to the size told at the open: a file may grow,
  // and some report none.
  char buffer[65536];
  for (std::size_t got = sizeof buffer; status.ok() && got > 0;) {
    const std::size_t room = static_cast<std::size_t>(most) - bytes->size();
    if (room == 0) break;
    status = file->ReadAt(static_cast<int64_t>(bytes->size()),
                          std::span<char>(buffer, std::min(sizeof buffer, room)), got);
    if (status.ok()) bytes->append(buffer, got);
  }
  int64_t size = 0;
  if (status.ok()) status = file->Size(size);
  if (!status.ok()) {
    // The reason alone: the caller names the file.
    const std::string& detail = status.detail();
    *error = detail.starts_with(path + ": ") ? detail.substr(path.size() + 2) : detail;
    return false;
  }
  *left_out = static_cast<int64_t>(bytes->size()) == most && size > most ? size - most : 0;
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
      return base::FinishStandardOutput("viewer");
    } else if (arg == "--version") {
      std::printf("viewer (Pelmora) %s\n%s\n", pelmora_build::kVersion.data(),
                  pelmora_build::kWarrantyLine.data());
      return base::FinishStandardOutput("viewer");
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
  if (!ReadShownPart(path, first_limit, &bytes, &left_out, &error)) {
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
    if (!ReadShownPart(path, kMaxShownBytes, &bytes, &left_out, &error)) {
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
