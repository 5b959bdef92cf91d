// Shell completion: the installed files are what the command table makes,
// and bash's function, run as bash runs it (COMP_WORDS, COMP_CWORD), with
// and without bash-completion loaded, offers what a user types next; zsh
// and fish read their files.
#include "completion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using torvdb_testing::ReadBytes;
using torvdb_testing::WriteBytes;

const struct {
  const char* shell;
  const char* file;
} kFiles[] = {{"bash", "torvdb"}, {"zsh", "_torvdb"}, {"fish", "torvdb.fish"}};

std::string CompletionFile(const char* name) {
  return std::string(PELMORA_SOURCE_DIR) + "/completion/" + name;
}

// A command's output and exit status, through sh.
struct Shell {
  int status;
  std::string out;
};

Shell RunShell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool Installed(const std::string& program) {
  return RunShell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TEST(CompletionTest, TheFilesAreWhatTheCommandTableMakes) {
  const char* update = std::getenv("PELMORA_UPDATE_COMPLETION");
  for (const auto& f : kFiles) {
    const std::string made = CompletionScript(f.shell);
    ASSERT_FALSE(made.empty()) << f.shell;
    if (update != nullptr && *update != '\0') WriteBytes(CompletionFile(f.file), made);
    EXPECT_TRUE(ReadBytes(CompletionFile(f.file)) == made)
        << "completion/" << f.file << " is not what the command table makes; "
        << "PELMORA_UPDATE_COMPLETION=1 torvdb_tests --gtest_filter='CompletionTest.*' "
           "writes it anew";
  }
  EXPECT_EQ(CompletionScript("tcsh"), "");
}

// What _torvdb replies for the words before the cursor, one reply a line,
// with the options it asked of readline ("compopt -o filenames").
std::string Complete(const std::vector<std::string>& words, bool with_bash_completion,
                     const std::string& dir, const std::string& wordbreaks = "") {
  std::string script = "cd " + Quoted(dir) + " || exit 1\n";
  if (with_bash_completion) script += ". /usr/share/bash-completion/bash_completion\n";
  script += ". " + Quoted(CompletionFile("torvdb")) + " || exit 1\n";
  // compopt talks to readline, which a script has none of: what it is
  // asked is written down instead.
  script += "asked=''; compopt() { asked+=\"compopt $*\"$'\\n'; }\n";
  if (!wordbreaks.empty()) script += "COMP_WORDBREAKS=" + Quoted(wordbreaks) + "\n";
  script += "COMP_WORDS=(";
  for (const std::string& word : words) script += Quoted(word) + " ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) + "\n";
  script += "_torvdb\n((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  script += "printf '%s' \"$asked\"\n";
  return RunShell("bash --norc --noprofile -c " + Quoted(script) + " 2>&1").out;
}

TEST(CompletionTest, BashOffersWhatTheUserTypesNext) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir.File("kb"));
  std::filesystem::create_directories(dir.File("my docs"));
  WriteBytes(dir.File("a.md"), "# A\n");
  const struct {
    std::vector<std::string> words;  // as bash splits them, the last at the cursor
    std::string replies;
  } kCases[] = {
      {{"torvdb", "sea"}, "search\n"},
      {{"torvdb", "help", "s"}, "sample\nsearch\nshow\nsync\n"},
      {{"torvdb", "build", "--format", "="}, "header\nmarkdown\nhtml\nman\n"},  // the old spelling
      {{"torvdb", "-C", "kb", "li"}, "list\n"},
      {{"torvdb", "-q", "--collection", "=", "kb", "ch"}, "check\n"},
      // --format=j: bash splits at "=".
      {{"torvdb", "search", "--format", "=", "j"}, "json\n"},
      {{"torvdb", "search", "--format", "="}, "text\ntsv\njson\n"},
      {{"torvdb", "list", "--format", ""}, "text\ntsv\njson\n"},
      {{"torvdb", "build", "--input-format", "="}, "header\nmarkdown\nhtml\nman\n"},
      {{"torvdb", "search", "--lines", "="}, "all\n"},
      {{"torvdb", "search", "--lines", ""}, "kb\nmy docs\ncompopt -o filenames\n"},
      {{"torvdb", "sync", "--warnings", "a"}, "all\n"},
      {{"torvdb", "search", "--fo"}, "--format=\ncompopt -o nospace\n"},
      {{"torvdb", "show", "--b"}, "--body\n"},
      {{"torvdb", "show", "--r"}, ""},  // the old spelling is not offered
      {{"torvdb", "build", "--product"}, "--product=\n--product-version=\n"},
      {{"torvdb", "--v"}, "--version\n"},
      {{"torvdb", "search", "--title", "-"}, ""},  // a keyword, free text
      // Directories, each whole however many blanks it holds.
      {{"torvdb", "-C", ""}, "kb\nmy docs\ncompopt -o filenames\n"},
      {{"torvdb", "list", "my"}, "my docs\ncompopt -o filenames\n"},
      {{"torvdb", "list", "my\\ d"}, "my docs\ncompopt -o filenames\n"},
      {{"torvdb", "list", "'my d"}, "my docs\ncompopt -o filenames\n"},
      {{"torvdb", "list", "--collection", "=", "m"}, "my docs\ncompopt -o filenames\n"},
      {{"torvdb", "export", "--out", "k"}, "kb\ncompopt -o filenames\n"},
      {{"torvdb", "build", "a"}, "a.md\ncompopt -o filenames\n"},
      {{"torvdb", "add", "k"}, "kb\ncompopt -o filenames\n"},
      {{"torvdb", "remove", ""}, ""},
  };
  for (const bool loaded : {false, true}) {
    if (loaded && !std::filesystem::exists("/usr/share/bash-completion/bash_completion")) {
      GTEST_SKIP() << "bash-completion is not installed";
    }
    SCOPED_TRACE(loaded ? "with bash-completion" : "without bash-completion");
    for (const auto& c : kCases) {
      std::string shown;
      for (const std::string& word : c.words) shown += "[" + word + "]";
      EXPECT_EQ(Complete(c.words, loaded, dir.path()), c.replies) << shown;
    }
    // Where COMP_WORDBREAKS has no "=", the option and its value are one
    // word, and so is each reply.
    EXPECT_EQ(Complete({"torvdb", "search", "--format=j"}, loaded, dir.path(), " \t\n"),
              "--format=json\n");
    EXPECT_EQ(Complete({"torvdb", "list", "--collection=m"}, loaded, dir.path(), " \t\n"),
              "--collection=my\\ docs/\ncompopt -o nospace\n");
  }
}

TEST(CompletionTest, ZshAndFishReadTheirFiles) {
  if (Installed("zsh")) {
    const Shell parsed = RunShell("zsh -n " + Quoted(CompletionFile("_torvdb")) + " 2>&1");
    EXPECT_EQ(parsed.status, 0) << parsed.out;
  }
  if (!Installed("fish")) GTEST_SKIP() << "fish is not installed";
  const Shell parsed =
      RunShell("fish --no-execute " + Quoted(CompletionFile("torvdb.fish")) + " 2>&1");
  EXPECT_EQ(parsed.status, 0) << parsed.out;
  // fish completes a command line from the file alone.
  const auto complete = [](const std::string& line) {
    return RunShell("fish --no-config -c " +
                    Quoted("source " + Quoted(CompletionFile("torvdb.fish")) + "; complete -C " +
                           Quoted(line)) +
                    " 2>&1 | cut -f1")
        .out;
  };
  EXPECT_EQ(complete("torvdb sea"), "search\n");
  EXPECT_EQ(complete("torvdb search --format="), "--format=json\n--format=text\n--format=tsv\n");
  EXPECT_NE(complete("torvdb search --lines=").find("--lines=all\n"), std::string::npos);
  EXPECT_EQ(complete("torvdb show --b"), "--body\n");
}

}  // namespace
}  // namespace torvdb
