#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tool_test_support.h"

namespace torvdb {
namespace {

struct MainRun {
  int status;
  std::string out;
  std::string err;
};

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
    EXPECT_NE(overview.out.find("  " + std::string(command.name)), std::string::npos)
        << command.name;
    const MainRun help = RunMain({"help", std::string(command.name)});
    EXPECT_EQ(help.status, kExitOk) << command.name;
    EXPECT_EQ(help.out.rfind("Usage: torvdb " + std::string(command.name), 0), 0u) << help.out;
    EXPECT_NE(help.out.find("-h, --help"), std::string::npos) << help.out;
    for (const Option& option : command.options) {
      EXPECT_NE(help.out.find("--" + std::string(option.name)), std::string::npos)
          << command.name << " --" << option.name;
    }
    EXPECT_EQ(RunMain({std::string(command.name), "--help"}).out, help.out);
  }
}

// Bad command lines exit with 2 and say what is wrong, before any work.
TEST(CliTest, UsageErrorsExitWithTwo) {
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
  EXPECT_EQ(operand.status, kExitUsage);
  EXPECT_NE(operand.err.find("1 to 6 digits"), std::string::npos) << operand.err;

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
  const std::vector<std::string> args = {"--out=x", "a", "--truncate", "--", "--out", "-b"};
  ASSERT_TRUE(ParseArguments(*build, args, invocation, error)) << error;
  EXPECT_EQ(invocation.Value("out"), "x");
  EXPECT_TRUE(invocation.Has("truncate"));
  EXPECT_EQ(invocation.operands, (std::vector<std::string>{"a", "--out", "-b"}));

  Invocation separate;
  const std::vector<std::string> args2 = {"--out", "y", "src"};
  ASSERT_TRUE(ParseArguments(*build, args2, separate, error)) << error;
  EXPECT_EQ(separate.Value("out"), "y");
  EXPECT_FALSE(separate.Has("truncate"));
  EXPECT_EQ(separate.Value("missing", "fallback"), "fallback");
}

}  // namespace
}  // namespace torvdb
