// The programs as a shell and a packager meet them: their command lines
// (--help, --version, wrong options), and an installed copy in a temporary
// prefix run from another directory, with its manual pages and its bash
// completion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_terminal.h"

// Starts the programs as child processes and compares exit status, standard output and standard
// error with fixed expectations. Nearly every check goes through RunProgram, which builds the
// child's environment, forks, and reads the captured output back into a RunResult. The
// command-line tests use the binaries of the build tree. The InstallTest cases share one
// installation made before the first of them, but each runs its programs in a directory of its
// own. The interactive case drives the installed program through a PtyTerminal instead, and waits
// for the expected screen before it sends the next key.
extern char** environ;

namespace testing_support {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int code = -1;  // exit status, or -1 when the program did not exit
  std::string out;
  std::string err;
};

// Runs `argv` in `cwd` with standard input from /dev/null, the test's
// environment changed by `env` (a value sets, nullopt removes), and waits
// for it. Standard output and standard error are collected apart.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::optional<std::string>>& env = {}) {
  // Output goes to files, not pipes, so the parent can simply wait: a child that writes a lot
  // cannot block on a full pipe that nobody is reading.
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";

  // Keyed by name, so an override replaces the inherited entry instead of adding a second one for
  // the same variable.
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // The split is at the first '=', so a value may hold more of them: "A=b=c" gives the name "A"
    // and the value "b=c".
    if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // These pointers aim into the strings of `entries`, so they are taken only once that vector is
  // complete; a later push_back could move the strings and leave the pointers dangling.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // exec wants writable char pointers and `argv` is const, hence the copy. It has to stay
  // unchanged while `arg_pointers` is in use.
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  // If fork fails, neither branch below runs its work: the code stays -1 and, with no capture
  // files made, both texts come back empty.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The change of directory comes after the opens, so the capture paths are resolved from the
    // directory the test itself runs in.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
      // _exit leaves without running the exit handlers or flushing the stdio buffers that the
      // child inherited from the test program. 125 marks a failed preparation, apart from the 127
      // below.
      _exit(125);
    }
    // Like a shell: a name without a slash is looked up on the new PATH.
    const auto path = variables.find("PATH");
    // execvpe searches the PATH of the calling process, not the one in `envp`, so the child sets
    // its own first. The parent's environment is not touched.
    if (path != variables.end()) setenv("PATH", path->second.c_str(), 1);
    execvpe(arg_pointers[0], arg_pointers.data(), envp.data());
    // Reached only when exec failed; 127 is what a shell returns for a command it cannot find.
    _exit(127);
  }
  RunResult result;
  int status = 0;
  // A child ended by a signal fails WIFEXITED and keeps the code -1, which no expected status
  // equals.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  }
  result.out = ReadFile(out_path).value_or("");
  result.err = ReadFile(err_path).value_or("");
  return result;
}

// Without a newline, find returns npos and substr yields the whole text, so "abc" stays "abc" and
// "" stays "".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLineTest, HelpVersionAndWrongOptions) {
  TempDir elsewhere;
  const struct {
    std::string program;
    std::vector<std::string> args;
    int code;
    std::string out_first_line;  // "" for no output at all
    std::string err;             // a piece of standard error, "" for none at all
  } cases[] = {
      {"pelmora", {"--help"}, 0, "Usage: pelmora [OPTION]... [--] [VIEWER [ARGUMENT]...]", ""},
      {"pelmora", {"--version"}, 0, "pelmora (Pelmora) 1.0.0", ""},
      {"pelmora", {"--bogus"}, 2, "", "pelmora: unrecognized option '--bogus'\n"},
      {"pelmora", {"-x", "less"}, 2, "", "Try 'pelmora --help' for more information.\n"},
      {"pelmora-viewer", {"--help"}, 0, "Usage: pelmora-viewer [OPTION]... [FILE]", ""},
      {"pelmora-viewer", {"-h"}, 0, "Usage: pelmora-viewer [OPTION]... [FILE]", ""},
      {"pelmora-viewer", {"--vers"}, 0, "pelmora-viewer (Pelmora) 1.0.0", ""},
      {"pelmora-viewer",
       {"--bogus", "f"},
       2,
       "",
       "pelmora-viewer: unrecognized option '--bogus'\n"},
      {"pelmora-viewer", {"-x"}, 2, "", "pelmora-viewer: invalid option -- 'x'\n"},
      {"pelmora-viewer",
       {"--help=1"},
       2,
       "",
       "pelmora-viewer: option '--help' doesn't allow an argument\n"},
      {"pelmora-viewer", {"a", "b"}, 2, "", "pelmora-viewer: extra operand 'b'\n"},
      {"pelmora-viewer",
       {"--", "-f"},
       1,
       "",
       "pelmora-viewer: cannot read -f: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {BinDir() + "/" + c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args.front()));
    const RunResult result = RunProgram(argv, elsewhere.path());
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(FirstLine(result.out), c.out_first_line);
    if (c.out_first_line.empty()) {
      EXPECT_EQ(result.out, "");
    }
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
  }
  // Help ends in a newline, and the version has its second line.
  EXPECT_TRUE(RunProgram({BinDir() + "/pelmora", "--help"}, elsewhere.path()).out.ends_with(".\n"));
  EXPECT_EQ(RunProgram({BinDir() + "/pelmora-viewer", "--version"}, elsewhere.path()).out,
            "pelmora-viewer (Pelmora) 1.0.0\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The value of `name` in the build tree's CMake cache, or "".
std::string CacheValue(const std::string& build_dir, const std::string& name) {
  std::ifstream cache(build_dir + "/CMakeCache.txt");
  for (std::string line; std::getline(cache, line);) {
    // Cache entries read NAME:TYPE=VALUE. The colon keeps a longer name with the same beginning
    // from matching, and CMAKE_COMMAND:INTERNAL=/usr/bin/cmake gives "/usr/bin/cmake".
    if (line.starts_with(name + ":")) return line.substr(line.find('=') + 1);
  }
  return {};
}

// The programs are installed once per test program run into a fresh
// prefix, with the same CMake that configured the build tree.
class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    prefix_ = *root_ / "prefix";
    const std::string build_dir = fs::path(BinDir()).parent_path().string();
    std::string cmake = CacheValue(build_dir, "CMAKE_COMMAND");
    // A bare name has no slash, so RunProgram's exec looks it up on PATH.
    if (cmake.empty()) cmake = "cmake";
    // The result is only stored here; SetUp asserts it, so a failed installation shows its output
    // in each test.
    install_ = RunProgram({cmake, "--install", build_dir, "--prefix", prefix_}, root_->path());
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running against an incomplete prefix.
  void SetUp() override { ASSERT_EQ(install_.code, 0) << install_.out << install_.err; }

  std::string Installed(const std::string& path) const { return prefix_ + "/" + path; }

  // Neither the build tree nor the prefix is on PATH: whatever the programs
  // find, they find from where they lie.
  static std::map<std::string, std::optional<std::string>> PlainEnvironment() {
    return {{"PATH", "/usr/bin:/bin"},
            {"LD_LIBRARY_PATH", std::nullopt},
            {"PELMORA_BIN_DIR", std::nullopt}};
  }

  // Held by pointer so that the directory lives as long as the suite, from SetUpTestSuite to
  // TearDownTestSuite, not as long as the whole test program.
  static TempDir* root_;
  static std::string prefix_;
  static RunResult install_;
  // Not static: googletest makes a new fixture object for each test, so a collection built by one
  // test is not met by the next.
  TempDir elsewhere_;
};

TempDir* InstallTest::root_ = nullptr;
std::string InstallTest::prefix_;
RunResult InstallTest::install_;

TEST_F(InstallTest, PutsEachFileWhereAPackagerExpectsIt) {
  for (const char* path :
       {"bin/pelmora", "bin/pelmora-viewer", "bin/torvdb", "lib/pelmora/libtorvisam.so.1.0.0",
        "lib/pelmora/libtorvdb_sources.so",
        "share/man/man1/pelmora.1", "share/man/man1/torvdb.1", "share/man/man1/pelmora-viewer.1",
        "share/bash-completion/completions/torvdb", "share/zsh/vendor-completions/_torvdb",
        "share/fish/vendor_completions.d/torvdb.fish"}) {
    EXPECT_TRUE(fs::is_regular_file(Installed(path))) << path;
  }
  // The engine under its versioned name, in a folder of its own and nowhere
  // else; the plain name the programs load is a link to it.
  EXPECT_EQ(fs::read_symlink(Installed("lib/pelmora/libtorvisam.so.1")), "libtorvisam.so.1.0.0");
  EXPECT_EQ(fs::read_symlink(Installed("lib/pelmora/libtorvisam.so")), "libtorvisam.so.1");
  EXPECT_FALSE(fs::exists(Installed("bin/libtorvisam.so")));
  EXPECT_FALSE(fs::exists(Installed("lib/libtorvisam.so")));
  EXPECT_FALSE(fs::exists(Installed("bin/viewer")));
  for (const char* program : {"bin/pelmora", "bin/pelmora-viewer", "bin/torvdb"}) {
    EXPECT_EQ(access(Installed(program).c_str(), X_OK), 0) << program;
  }
}

TEST_F(InstallTest, EachProgramRunsFromAnotherDirectory) {
  const struct {
    const char* program;
    const char* version;
  } programs[] = {
      {"pelmora", "pelmora (Pelmora) 1.0.0"},
      {"pelmora-viewer", "pelmora-viewer (Pelmora) 1.0.0"},
      {"torvdb", "torvdb (Pelmora) 1.0.0"},
  };
  for (const auto& p : programs) {
    const RunResult result = RunProgram({Installed("bin/") + p.program, "--version"},
                                        elsewhere_.path(), PlainEnvironment());
    EXPECT_EQ(result.code, 0) << p.program << result.err;
    EXPECT_EQ(FirstLine(result.out), p.version);
  }
  // torvdb reaches the engine in lib/pelmora/.
  const RunResult sample = RunProgram({Installed("bin/torvdb"), "sample", "--articles", "3"},
                                      elsewhere_.path(), PlainEnvironment());
  ASSERT_EQ(sample.code, 0) << sample.out << sample.err;
  const RunResult check =
      RunProgram({Installed("bin/torvdb"), "check"}, elsewhere_.path(), PlainEnvironment());
  EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// Where its output is not a terminal the viewer is a pager in a pipe: every
// byte goes through as it is, past the 16 MiB it would show too, from a file
// named, from "-" and from standard input alone.
TEST_F(InstallTest, TheViewerPassesTextThroughToAnOutputThatIsNoTerminal) {
  const std::string text = std::string("line\r\n\x01\xb0\xff", 9) + std::string(1, '\0') + "x";
  WriteFile(elsewhere_ / "small.txt", text);
  const std::string big = elsewhere_ / "big.txt";
  WriteFile(big, "first\n");
  fs::resize_file(big, (16u << 20) + 100);  // sparse: zeros up to past 16 MiB
  { std::ofstream(big, std::ios::app) << "last line\n"; }
  const std::string big_text = ReadFile(big).value_or("");
  const std::string viewer = Installed("bin/pelmora-viewer");
  const struct {
    std::vector<std::string> argv;
    const std::string& expected;
  } cases[] = {
      {{viewer, "small.txt"}, text},
      {{"/bin/sh", "-c", "exec \"$0\" - < small.txt", viewer}, text},
      {{"/bin/sh", "-c", "cat small.txt | exec \"$0\"", viewer}, text},
      {{viewer, "big.txt"}, big_text},
      {{"/bin/sh", "-c", "cat big.txt | exec \"$0\" -", viewer}, big_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back() + " " + c.argv[c.argv.size() > 2 ? 2 : 1]);
    const RunResult result = RunProgram(c.argv, elsewhere_.path(), PlainEnvironment());
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == c.expected) << result.out.size() << " bytes";
  }
}

TEST_F(InstallTest, PelmoraViewsAnArticleWithTheInstalledViewer) {
  fs::create_directories(elsewhere_ / "articles");
  WriteFile(elsewhere_ / "articles/4711.txt",
            "Number: 4711\nTitle: Printer output stops after the first page\n"
            "Product: Example Writer\nVersion: 2.1\nOS: Linux\n\nLine one\nLine two\n");
  const RunResult build = RunProgram({Installed("bin/torvdb"), "build", "articles"},
                                     elsewhere_.path(), PlainEnvironment());
  ASSERT_EQ(build.code, 0) << build.out << build.err;

  PtyOptions options;
  options.argv = {Installed("bin/pelmora")};
  options.cwd = elsewhere_.path();
  // No viewer is given in `argv` and the plain PATH does not lead to the prefix, so pelmora has to
  // find the installed viewer by itself.
  options.env = PlainEnvironment();
  std::string error;
  auto term = PtyTerminal::Start(options, &error);
  ASSERT_TRUE(term) << error;
  ASSERT_TRUE(term->WaitForRowText(12, "Exit to DOS"));
  term->Settle();
  term->SendKey(Key::kDown);
  term->SendKey(Key::kDown);
  // The selector starts on item 1 in row 9, so two steps down put it in row 11. Return waits for
  // that, since it runs whichever item is selected.
  ASSERT_TRUE(term->WaitFor([&] { return term->RowText(11).substr(21, 3) == ">> "; }, "item 3"));
  term->SendKey(Key::kReturn);
  ASSERT_TRUE(term->WaitForRowText(4, "Enter Document number: Q"));
  term->Settle();
  term->Type("4711\r");
  ASSERT_TRUE(term->WaitForRowText(1, " Q4711.TXT"));
  ASSERT_TRUE(term->WaitForRowText(25, "Line 1-"));
  term->Settle();
  EXPECT_TRUE(term->RowText(2).starts_with("Line one ")) << term->Dump();
  // This leaves the viewer only; pelmora's menu must come back before Escape can end the program
  // itself.
  term->Type("q");
  ASSERT_TRUE(term->WaitForRowText(12, "Exit to DOS"));
  term->Settle();
  term->SendKey(Key::kEscape);
  EXPECT_EQ(term->WaitForExit(), (ExitStatus{true, 0, 0}));
}

// The uninstall target's script on a real install: every file and link an
// install wrote goes, and the engine's own folder with them; what was in the
// prefix before stays.
TEST_F(InstallTest, UninstallRemovesEveryFileTheInstallWrote) {
  const std::string prefix = elsewhere_ / "prefix";
  fs::create_directories(prefix + "/bin");
  WriteFile(prefix + "/bin/mine", "not Pelmora's");
  const std::string build_dir = fs::path(BinDir()).parent_path().string();
  std::string cmake = CacheValue(build_dir, "CMAKE_COMMAND");
  if (cmake.empty()) cmake = "cmake";
  const RunResult install =
      RunProgram({cmake, "--install", build_dir, "--prefix", prefix}, elsewhere_.path());
  ASSERT_EQ(install.code, 0) << install.err;
  // The install's own list, as build/install_manifest.txt would hold it
  // (that one is shared by every test installing from this build tree).
  std::string manifest;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory() && entry.path() != prefix + "/bin/mine") {
      manifest += entry.path().string() + "\n";
    }
  }
  ASSERT_NE(manifest.find("/lib/pelmora/libtorvisam.so.1\n"), std::string::npos) << manifest;
  WriteFile(elsewhere_ / "manifest.txt", manifest);
  const std::string script = CacheValue(build_dir, "pelmora_SOURCE_DIR") + "/cmake/uninstall.cmake";
  const RunResult uninstall = RunProgram(
      {cmake, "-DMANIFEST=" + elsewhere_ / "manifest.txt", "-P", script}, elsewhere_.path());
  ASSERT_EQ(uninstall.code, 0) << uninstall.out << uninstall.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{prefix + "/bin/mine"});
  EXPECT_FALSE(fs::exists(prefix + "/lib/pelmora"));
}

// man(1), if the machine has it anywhere a user would.
std::string ManProgram() {
  // The first executable path wins. An empty result makes the caller skip its test rather than
  // fail it.
  for (const char* path : {"/usr/bin/man", "/bin/man", "/usr/local/bin/man"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

TEST_F(InstallTest, ManRendersEachPageWithoutWarnings) {
  const std::string man = ManProgram();
  if (man.empty()) GTEST_SKIP() << "no man program on this machine";
  auto env = PlainEnvironment();
  env["MANWIDTH"] = "80";
  env["MANPAGER"] = "cat";
  env["PAGER"] = "cat";
  for (const char* page : {"pelmora", "torvdb", "pelmora-viewer"}) {
    SCOPED_TRACE(page);
    const std::string file = Installed("share/man/man1/") + page + ".1";
    const RunResult rendered = RunProgram({man, "--warnings", "-l", file}, elsewhere_.path(), env);
    EXPECT_EQ(rendered.code, 0);
    EXPECT_EQ(rendered.err, "");
    EXPECT_NE(rendered.out.find("NAME"), std::string::npos);
    EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos);
    // Found by name under the prefix, as a user's MANPATH would.
    const RunResult by_name =
        RunProgram({man, "-M", Installed("share/man"), "1", page}, elsewhere_.path(), env);
    EXPECT_EQ(by_name.code, 0) << by_name.err;
    EXPECT_EQ(by_name.out, rendered.out);
  }
}

TEST_F(InstallTest, BashCompletesTorvdbCommandsAndOptions) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash on this machine";
  const struct {
    std::string words;  // the command line up to the cursor
    std::string completions;
  } cases[] = {
      {"torvdb se", "search"},
      {"torvdb sy", "sync"},
      {"torvdb c", "check compact"},
      {"torvdb --v", "--version"},
      {"torvdb search --",
       "--title= --content= --lines --source-names --format= --limit= --stop-at-limit --word "
       "--any --not= --product= --product-version= --os= --rank --context= --collection= "
       "--quiet --help --version"},
      {"torvdb search --format ''", "text tsv json"},
      {"torvdb list --format t", "text tsv"},
      {"torvdb build --input-format ''", "header markdown html man"},
      {"torvdb build --format ''", "header markdown html man"},
      {"torvdb add --n", "--number-from-name --no-links"},
      {"torvdb sync --d", "--dry-run"},
      {"torvdb sync --format ''", "header markdown html man"},
      {"torvdb show --", "--utf8 --cp437 --body --origin --collection= --quiet --help --version"},
      {"torvdb build --warnings ''", "summed all"},
      {"torvdb list -", "--format= -C --collection= -q --quiet -h --help --version"},
      {"torvdb check --coll", "--collection="},
      {"torvdb -C kb l", "list"},
      {"torvdb help sh", "show"},
      {"torvdb search --format=j", "--format=json"},
  };
  for (const auto& c : cases) {
    const std::string script = "source '" + Installed("share/bash-completion/completions/torvdb") +
                               "'\n"
                               "COMP_WORDS=(" +
                               c.words +
                               ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_torvdb\n"
                               "echo \"${COMPREPLY[*]}\"\n";
    const RunResult result = RunProgram({"/bin/bash", "--norc", "-c", script}, elsewhere_.path());
    EXPECT_EQ(result.code, 0) << c.words << result.err;
    EXPECT_EQ(result.out, c.completions + "\n") << c.words;
  }
}

}  // namespace
}  // namespace testing_support
