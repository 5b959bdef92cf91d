// pelmora-viewer [OPTION]... [FILE]: shows a text file in the program's
// 80 x 25 look (pager.h), at the first line that holds $PELMORA_KEYWORD when
// that is set. Without FILE, or with "-", it shows standard input and reads
// the keys from /dev/tty. When standard output is not a terminal it is a
// pager in a pipe: the input goes through unchanged.
// Exit status 0 after ESC or q, and after --help and --version; 1 when the
// file cannot be read or the terminal cannot be used; 2 for a wrong command
// line.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/standard_output.h"
#include "pager.h"
#include "pelmora_version.h"
#include "platform/terminal.h"
#include "shown_file.h"

namespace {

constexpr const char* kProgram = "pelmora-viewer";

constexpr std::string_view kHelp =
    "Usage: pelmora-viewer [OPTION]... [FILE]\n"
    "Show a text file a screenful at a time in Pelmora's 80x25 colour look.\n"
    "With no FILE, or when FILE is -, read standard input (the keys then come\n"
    "from /dev/tty). When standard output is not a terminal, the text goes\n"
    "there unchanged.\n"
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
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 after q or ESC, 1 when the file cannot be read or the\n"
    "terminal cannot be used, 2 for a wrong command line.\n";

// What the command line asks for. Parsed apart from what it does, so that
// another parser can take its place without touching the rest.
struct CommandLine {
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
  std::string error;  // a wrong command line, said in one line
};

CommandLine ParseCommandLine(int argc, char** argv) {
  enum { kVersion = 256 };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  CommandLine line;
  opterr = 0;  // the messages are ours, with the program's name
  // Options may follow the file; "--" ends them.
  for (int c; (c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1;) {
    if (c == 'h') {
      line.help = true;
    } else if (c == kVersion) {
      line.version = true;
    } else {
      // optopt: 0 for an unknown long option, the option's own code for one
      // given a value it does not take, else the unknown letter.
      if (optopt == 0) {
        line.error = "unrecognized option '" + std::string(argv[optind - 1]) + "'";
      } else if (optopt == 'h' || optopt == kVersion) {
        line.error = std::string("option '") + (optopt == 'h' ? "--help" : "--version") +
                     "' doesn't allow an argument";
      } else {
        line.error = "invalid option -- '" + std::string(1, static_cast<char>(optopt)) + "'";
      }
      return line;
    }
  }
  for (int i = optind; i < argc; ++i) line.files.emplace_back(argv[i]);
  if (line.files.size() > 1) line.error = "extra operand '" + line.files[1] + "'";
  return line;
}

// A wrong command line: the reason and the hint, on standard error.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, message.c_str(),
               kProgram);
  return 2;
}

// The pager in a pipe: every byte of `fd` to standard output, as it is.
int PassThrough(int fd, const std::string& name) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, name.c_str(),
                   std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t wrote =
          write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) {
        std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(errno));
        return 1;
      }
      done += wrote;
    }
  }
  return 0;
}

// The bytes laid out between two hand-backs of the file's pages.
constexpr size_t kLayOutStep = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  if (!line.error.empty()) return UsageError(line.error);
  if (line.help) {
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return base::FinishStandardOutput(kProgram);
  }
  if (line.version) {
    std::printf("%s (Pelmora) %s\n%s\n", kProgram, pelmora_build::kVersion.data(),
                pelmora_build::kWarrantyLine.data());
    return base::FinishStandardOutput(kProgram);
  }
  const bool from_input = line.files.empty() || line.files.front() == "-";
  // A terminal as the input with no file named is a forgotten operand, not
  // text to be typed.
  if (line.files.empty() && isatty(STDIN_FILENO)) return UsageError("missing file operand");

  const std::string path = from_input ? "standard input" : line.files.front();
  const int fd = from_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, path.c_str(), std::strerror(errno));
    return 1;
  }
  if (!isatty(STDOUT_FILENO)) return PassThrough(fd, path);

  viewer::ShownFile file;
  if (std::string error; !file.Open(fd, &error)) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, path.c_str(), error.c_str());
    return 1;
  }
  if (!from_input) close(fd);
  // The keys come from the terminal, whatever standard input was.
  if (!isatty(STDIN_FILENO)) {
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0 || dup2(tty, STDIN_FILENO) < 0) {
      std::fprintf(stderr, "%s: cannot read keys from /dev/tty: %s\n", kProgram,
                   std::strerror(errno));
      return 1;
    }
    close(tty);
  }

  // The banner names the file, not the directory it was put in.
  const size_t slash = path.find_last_of('/');
  const std::string title = from_input                   ? "(standard input)"
                            : slash == std::string::npos ? path
                                                         : path.substr(slash + 1);
  const char* keyword = std::getenv("PELMORA_KEYWORD");
  if (keyword == nullptr) keyword = "";

  platform::Terminal terminal;
  if (const base::Status status = terminal.Start(); !status.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, status.Message().c_str());
    return 1;
  }
  viewer::Pager pager(title, viewer::Pager::Borrowed{file.bytes()}, keyword);
  // The first page goes out before the rest of a long file is laid out; the
  // layout then reads the rest once, handing each part's pages back, so the
  // file never has to be resident whole.
  platform::Frame frame;
  pager.RenderFirstPage(frame);
  terminal.Present(frame);
  for (size_t released = 0;;) {
    const bool done = pager.LayOutSome(kLayOutStep);
    file.Release(released, pager.laid_bytes());
    released = pager.laid_bytes();
    if (done) break;
  }
  do {
    pager.Render(frame);
    terminal.Present(frame);
  } while (pager.HandleKey(terminal.WaitKey()) == viewer::KeyResult::kStay);
  terminal.Stop();
  return 0;
}
