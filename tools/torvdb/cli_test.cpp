/*
 * Tests the torvdb command line at three depths: ParseArguments alone, the whole tool in process
 * through Main, and the real program through RunTool. The in-process runs capture status, output
 * and diagnostics apart, so a case can require that an error leaves standard output empty. Two
 * tests walk Commands() itself, which holds a new row of the command table to the same help rules
 * without a new case here. The last test carries one collection on disk through a chain of runs,
 * so the order of its steps matters.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

struct MainRun {
  int status;
  std::string out;
  std::string err;
};

// Streams holds references, so both string streams live here until Main has returned and their
// text is copied out. out_is_terminal stays false, so commands write as they would to a file or a
// pipe, and scan_threads keeps its default of 0.
MainRun RunMain(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Main(args, Streams{out, err});
  return {status, out.str(), err.str()};
}

TEST(CliTest, EveryCommandHasHelpFromTheTable) {
  const MainRun overview = RunMain({"--help"});
  EXPECT_EQ(overview.status, kExitOk);
  for (const Command& command : Commands()) {
    // The two leading spaces match the indented name in the list of commands; a name inside a
    // sentence, after a single space, does not count.
    EXPECT_NE(overview.out.find("  " + std::string(command.name)), std::string::npos)
        << command.name;
    const MainRun help = RunMain({"help", std::string(command.name)});
    EXPECT_EQ(help.status, kExitOk) << command.name;
    // rfind with position 0 can match only at the very start, so 0 means the help begins with this
    // usage line.
    EXPECT_EQ(help.out.rfind("Usage: torvdb " + std::string(command.name), 0), 0u) << help.out;
    EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
    for (const Option& option : command.options) {
      EXPECT_NE(help.out.find("--" + std::string(option.name)), std::string::npos)
          << command.name << " --" << option.name;
    }
    // Both ways of asking for a command's help must give the same bytes; this covers "help --help"
    // too.
    EXPECT_EQ(RunMain({std::string(command.name), "--help"}).out, help.out);
  }
}

// Bad command lines exit with 2 and say what is wrong, before any work.
TEST(CliTest, UsageErrorsExitWithTwo) {
  // The message is a fragment to be found in the diagnostics, so a case need not repeat the usage
  // text around it. Limits are tried just outside their range: 0 and 1000001 for --articles, seven
  // digits for a NUMBER of at most six.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{}, "Usage: torvdb COMMAND"},
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"-x", "search"}, "unknown option \"-x\""},
      {{"list", "--format", "xml"}, "--format is text, tsv or json, not \"xml\""},
      {{"list", "a", "b"}, "too many operands"},
      {{"search", "--title", "x", "--format", "csv"}, "--format is text, tsv or json"},
      {{"search", "--title", "x", "--limit", "1e3"}, "--limit wants a whole number"},
      {{"show", "--utf8=yes", "1"}, "option --utf8 takes no value"},
      {{"frobnicate"}, "no command \"frobnicate\""},
      {{"help", "frobnicate"}, "no command \"frobnicate\""},
      {{"build"}, "missing SOURCE..."},
      {{"build", "--bogus", "x"}, "unknown option \"--bogus\""},
      {{"build", "-x", "x"}, "unknown option \"-x\""},
      {{"build", "--out"}, "option --out needs a value (DIR)"},
      {{"build", "--truncate=yes", "x"}, "option --truncate takes no value"},
      {{"build", "--out", "a", "--out", "b", "x"}, "option --out given twice"},
      {{"check", "a", "b"}, "too many operands"},
      {{"sample", "--articles", "0"}, "--articles wants a number from 1 to 1000000"},
      {{"sample", "--articles", "1000001"}, "--articles wants a number"},
      {{"sample", "--articles", "12x"}, "--articles wants a number"},
      {{"sample", "--seed", "-1"}, "--seed wants a whole number"},
      {{"sample", "--text-size", "3G"}, "--text-size wants a size"},
      {{"sample", "stray"}, "too many operands"},
      {{"search", "dir"}, "give exactly one of --title and --content"},
      {{"search", "--title", "A", "--content", "B"}, "give exactly one of"},
      {{"search", "--title", "ok \U0001F600"}, "U+1F600 has no form in the collection's code page"},
      {{"search", "--title", "   "}, "keyword is empty"},
      {{"search", "--content", "a", "--content", " \t"}, "keyword is empty"},
      {{"search", "--content", "a", "--lines=3"}, "--lines takes no value but \"all\""},
      {{"search", "--title", "a", "--lines"}, "--lines goes with --content"},
      {{"show"}, "missing NUMBER"},
      {{"show", "12a"}, "1 to 6 digits"},
      {{"show", "1234567"}, "1 to 6 digits"},
      {{"show", "1", ""}, "the directory name is empty"},
      {{"build", "--out=", "x"}, "the directory name is empty"},
      {{"sample", "--out", ""}, "the directory name is empty"},
      {{"check", ""}, "the directory name is empty"},
      {{"search", "--title", "x", ""}, "the directory name is empty"},
  };
  for (const auto& c : kCases) {
    const MainRun run = RunMain(c.args);
    // The arguments joined by spaces, to tell which row of the table failed.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(run.status, kExitUsage) << shown;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
}

// In the GNU form: on standard output, exit 0, whatever follows.
TEST(CliTest, HelpAndVersion) {
  const MainRun version = RunMain({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  // PELMORA_VERSION has to be a string literal macro, since it is joined to its neighbours as
  // adjacent literals.
  EXPECT_EQ(version.out, "torvdb (Pelmora) " PELMORA_VERSION "\n");
  EXPECT_EQ(version.err, "");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"--help", "extra"}}) {
    const MainRun help = RunMain(args);
    EXPECT_EQ(help.status, kExitOk) << args[0];
    EXPECT_EQ(help.out.rfind("Usage: torvdb COMMAND [OPTION]...", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
  // --help after "--" is an operand, and the command runs (and here fails).
  const MainRun operand = RunMain({"show", "--", "--help"});
  // Had --help still counted as an option here, the status would be 0; instead it reaches show as
  // its NUMBER and is refused.
  EXPECT_EQ(operand.status, kExitUsage);
  EXPECT_NE(operand.err.find("1 to 6 digits"), std::string::npos) << operand.err;

  // The installed entry point must agree with the in-process run, which bypasses the program's own
  // main.
  const auto run = torvdb_testing::RunTool({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, version.out);
  const auto help = torvdb_testing::RunTool({"search", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, CommandHelp(*FindCommand("search")));
}

TEST(CliTest, OptionsTakeTheirValueEitherWayAndDashDashEndsThem) {
  const Command* build = FindCommand("build");
  ASSERT_NE(build, nullptr);
  Invocation invocation;
  std::string error;
  // If "--" did not end the options, the second --out would take "-b" as its value and fail as
  // given twice. Here both words become operands and the value stays "x".
  const std::vector<std::string> args = {"--out=x", "a", "--truncate", "--", "--out", "-b"};
  ASSERT_TRUE(ParseArguments(*build, args, invocation, error)) << error;
  EXPECT_EQ(invocation.Value("out"), "x");
  EXPECT_TRUE(invocation.Has("truncate"));
  EXPECT_EQ(invocation.operands, (std::vector<std::string>{"a", "--out", "-b"}));

  // A fresh Invocation, so that nothing left from the first parse can satisfy or spoil the checks
  // below.
  Invocation separate;
  const std::vector<std::string> args2 = {"--out", "y", "src"};
  ASSERT_TRUE(ParseArguments(*build, args2, separate, error)) << error;
  EXPECT_EQ(separate.Value("out"), "y");
  EXPECT_FALSE(separate.Has("truncate"));
  // A name that was not given yields the fallback, even one the command does not declare.
  EXPECT_EQ(separate.Value("missing", "fallback"), "fallback");
}

// -C DIR names the collection for every command, in whichever form the
// command has always taken it: --out for the writers, the DIR operand for
// the readers and compact. Naming it twice is a usage error, never a guess.
TEST(CliTest, DashCNamesTheCollectionOfEveryCommand) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string out;                    // --out after parsing ("" when none)
    std::vector<std::string> operands;  // after parsing
    std::string error;                  // a part of the error, or "" for none
  };
  // For a reader the directory goes after the other operands: show 42 -C c parses to {"42", "c"}.
  // It does not stand in for a missing one, so show -C c still lacks its NUMBER. export keeps
  // --out for its destination, so there -C fills the operand.
  const Case cases[] = {
      {"build", {"-C", "c", "src"}, "c", {"src"}, ""},
      {"build", {"src", "--collection=c"}, "c", {"src"}, ""},
      {"add", {"--collection", "c", "a", "b"}, "c", {"a", "b"}, ""},
      {"remove", {"-Cc", "42"}, "c", {"42"}, ""},
      {"sample", {"-C", "c", "--articles", "5"}, "c", {}, ""},
      {"check", {"-C", "c"}, "", {"c"}, ""},
      {"search", {"--title", "x", "-C", "c"}, "", {"c"}, ""},
      {"list", {"--collection=c"}, "", {"c"}, ""},
      {"compact", {"-C", "c"}, "", {"c"}, ""},
      {"export", {"--out", "dest", "-C", "c"}, "dest", {"c"}, ""},
      {"show", {"42", "-C", "c"}, "", {"42", "c"}, ""},
      {"check", {"--", "-C"}, "", {"-C"}, ""},  // after "--" an operand
      {"build", {"-C", "c", "--out", "d", "src"}, "", {}, "named twice"},
      {"check", {"-C", "c", "d"}, "", {}, "named twice"},
      {"list", {"-C", "c", "-C", "d"}, "", {}, "named twice"},
      {"show", {"42", "d", "-C", "c"}, "", {}, "named twice"},
      {"show", {"-C", "c"}, "", {}, "missing NUMBER"},
      {"list", {"-C"}, "", {}, "needs a value"},
      {"list", {"--collection="}, "", {}, "empty"},
      {"help", {"-C", "c"}, "", {}, "unknown option"},
  };
  for (const Case& c : cases) {
    std::string shown = c.command;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    const Command* command = FindCommand(c.command);
    ASSERT_NE(command, nullptr);
    Invocation invocation;
    std::string error;
    const bool parsed = ParseArguments(*command, c.args, invocation, error);
    // For an expected error only the message is compared; out and operands in such a row are
    // unused.
    if (!c.error.empty()) {
      EXPECT_FALSE(parsed);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(invocation.Value("out"), c.out);
    EXPECT_EQ(invocation.operands, c.operands);
  }
}

// Every command that has a collection says so in its help.
TEST(CliTest, HelpShowsTheCollectionOption) {
  for (const Command& command : Commands()) {
    const std::string help = CommandHelp(command);
    const bool shown = help.find("-C, --collection DIR") != std::string::npos;
    // Compared as equal, so the test also fails if help, which takes no collection, starts to list
    // the option.
    EXPECT_EQ(shown, command.name != "help") << command.name;
  }
}

// The real program: a collection made, changed, read and compacted through
// -C alone prints what the older forms print.
TEST(CliTest, EveryCommandWorksOnTheCollectionThatDashCNames) {
  using torvdb_testing::RunTool;
  testing_support::TempDir dir;
  const std::string c = dir.path() + "/c";
  const std::string src = dir.path() + "/src.txt";
  // Number 9 must be free in the sample. If add replaced an article there, the remove below would
  // take it away and the final listing would differ from the first.
  torvdb_testing::WriteBytes(
      src, "Number: 9\nTitle: Added later\nProduct: P\nVersion: 1\nOS: L\n\nbody nine\n");
  ASSERT_EQ(RunTool({"sample", "-C", c, "--articles", "20"}).status, 0);
  const auto listed = RunTool({"list", "-C", c});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, RunTool({"list", c}).out);
  EXPECT_EQ(RunTool({"add", "--collection", c, src}).status, 0);
  EXPECT_EQ(RunTool({"show", "9", "-C", c, "--raw"}).out, "body nine\n");
  // The keyword is lower case while the title has "Added", so this also relies on title search
  // ignoring case.
  EXPECT_EQ(RunTool({"search", "--title", "added", "--collection=" + c}).out, "Q9\tAdded later\n");
  EXPECT_EQ(RunTool({"remove", "-C" + c, "9"}).status, 0);
  EXPECT_EQ(RunTool({"compact", "-C", c}).status, 0);
  const auto checked = RunTool({"check", "-C", c});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // Adding and removing the same article, then compacting, must leave the listing as it was
  // before.
  EXPECT_EQ(RunTool({"list", "-C", c}).out, listed.out);
  // Naming the same directory both ways is still refused: the count matters, not whether the names
  // agree.
  const auto twice = RunTool({"list", "-C", c, c});
  EXPECT_EQ(twice.status, kExitUsage);
  EXPECT_NE(twice.err.find("named twice"), std::string::npos) << twice.err;
}

}  // namespace
}  // namespace torvdb
