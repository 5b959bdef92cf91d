#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/command_line.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

struct MainRun {
  int status;
  std::string out;
  std::string err;
};

MainRun RunMain(std::vector<std::string> args, Defaults defaults = {}) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Main(args, Streams{out, err}, std::move(defaults));
  return {status, out.str(), err.str()};
}

std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "torvdb";
  for (const std::string& arg : args) shown += " " + arg;
  return shown;
}

// Each help comes from the table: every option of the command, -C and -q
// where the command has a collection, -h and --version; no old spelling;
// no line past 80 columns.
TEST(CliTest, EveryCommandHasHelpFromTheTableWithin80Columns) {
  const auto within_80 = [](const std::string& text, std::string_view what) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 80u) << what << ": " << line;
    }
  };
  const MainRun overview = RunMain({"--help"});
  EXPECT_EQ(overview.status, kExitOk);
  within_80(overview.out, "overview");
  for (const Command& command : Commands()) {
    const std::string name(command.name);
    EXPECT_NE(overview.out.find("  " + name + " "), std::string::npos) << name;
    const MainRun help = RunMain({"help", name});
    EXPECT_EQ(help.status, kExitOk) << name;
    EXPECT_EQ(help.out.rfind("Usage: torvdb " + name + " [OPTION]...", 0), 0u) << help.out;
    within_80(help.out, name);
    for (const std::string_view always : {"-h, --help", "--version", "-q, --quiet"}) {
      EXPECT_NE(help.out.find(always), std::string::npos) << name << " " << always;
    }
    EXPECT_EQ(help.out.find("-C, --collection=DIR") != std::string::npos, name != "help") << name;
    for (const Option& option : command.options) {
      EXPECT_NE(help.out.find("--" + std::string(option.name)), std::string::npos)
          << name << " --" << option.name;
    }
    for (const Renamed& renamed : command.renamed) {
      EXPECT_EQ(help.out.find("--" + std::string(renamed.old_name) + "="), std::string::npos)
          << name << " --" << renamed.old_name;
    }
    EXPECT_EQ(RunMain({name, "--help"}).out, help.out);
    EXPECT_EQ(RunMain({name, "-h"}).out, help.out);
  }
}

// Bad command lines exit with 2, say what is wrong in the form of every
// GNU program, and point to the command's help, before any work.
TEST(CliTest, UsageErrorsExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } kCases[] = {
      {{}, "Usage: torvdb [-C DIR] [-q] COMMAND"},
      {{"--bogus"}, "torvdb: unrecognized option '--bogus'\nTry 'torvdb --help'"},
      {{"-x", "search"}, "torvdb: invalid option -- 'x'"},
      {{"list", "--format", "xml"}, "torvdb list: --format is text, tsv or json, not \"xml\""},
      {{"list", "a", "b"}, "torvdb list: too many operands\nTry 'torvdb list --help'"},
      {{"search", "--title", "x", "--format", "csv"}, "--format is text, tsv or json"},
      {{"search", "--title", "x", "--limit", "1e3"}, "--limit wants a whole number"},
      {{"show", "--utf8=yes", "1"}, "option '--utf8' doesn't allow an argument"},
      {{"frobnicate"}, "torvdb: no command 'frobnicate'"},
      {{"help", "frobnicate"}, "torvdb help: no command 'frobnicate'"},
      {{"build"}, "torvdb build: missing SOURCE..."},
      {{"build", "--bogus", "x"}, "torvdb build: unrecognized option '--bogus'"},
      {{"build", "-x", "x"}, "invalid option -- 'x'"},
      {{"build", "-C"}, "option requires an argument -- 'C'"},
      {{"build", "--collection"}, "option '--collection' requires an argument (DIR)"},
      {{"build", "--truncate=yes", "x"}, "option '--truncate' doesn't allow an argument"},
      {{"build", "--p", "x", "src"}, "option '--p' is ambiguous"},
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
      {{"search", "--content", "a", "--source-names"}, "--source-names names the lines"},
      {{"show"}, "missing NUMBER"},
      {{"show", "12a"}, "Q and 1 to 6 digits, or the digits, not \"12a\""},
      {{"show", "1234567"}, "Q and 1 to 6 digits"},
      {{"show", "Q"}, "Q and 1 to 6 digits"},
      {{"remove", "Q12x"}, "\"Q12x\" is not an article number"},
      {{"show", "1", ""}, "the directory name is empty"},
      {{"build", "--collection=", "x"}, "the directory name is empty"},
      {{"sample", "-C", ""}, "the directory name is empty"},
      {{"check", ""}, "the directory name is empty"},
      {{"search", "--title", "x", ""}, "the directory name is empty"},
      {{"help", "-C", "c"}, "invalid option -- 'C'"},
  };
  for (const auto& c : kCases) {
    const MainRun run = RunMain(c.args);
    EXPECT_EQ(run.status, kExitUsage) << Shown(c.args);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << Shown(c.args) << "\n" << run.err;
    EXPECT_EQ(run.out, "") << Shown(c.args);
  }
}

// -h and --version answer alike before the command and in every command,
// where they stand: what follows is not read, what came before is.
TEST(CliTest, HelpAndVersionEverywhereAndAlike) {
  const std::string version = base::VersionText("torvdb");
  EXPECT_EQ(version.rfind("torvdb (Pelmora) " PELMORA_VERSION "\n", 0), 0u) << version;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--version"},
           {"-C", "x", "--version"},
           {"build", "--version"},
           {"build", "--version", "--bogus"},
           {"build", "--truncate", "--version", "--collection", "kb", "src"},
           {"search", "--vers"},
           {"show", "--version"},
           {"list", "-q", "--version"}}) {
    const MainRun run = RunMain(args);
    EXPECT_EQ(run.status, kExitOk) << Shown(args);
    EXPECT_EQ(run.out, version) << Shown(args);
    EXPECT_EQ(run.err, "") << Shown(args);
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"help"}, {"--help", "extra"}, {"-C", "x", "-h"}}) {
    const MainRun help = RunMain(args);
    EXPECT_EQ(help.status, kExitOk) << Shown(args);
    EXPECT_EQ(help.out, OverviewHelp()) << Shown(args);
    EXPECT_EQ(help.err, "");
  }
  EXPECT_EQ(RunMain({"search", "--he"}).out, CommandHelp(*FindCommand("search")));
  EXPECT_EQ(RunMain({"build", "--bogus", "--help"}).status, kExitUsage);
  // --help after "--" is an operand, and the command runs (and here fails).
  const MainRun operand = RunMain({"show", "--", "--help"});
  EXPECT_EQ(operand.status, kExitUsage);
  EXPECT_NE(operand.err.find("1 to 6 digits"), std::string::npos) << operand.err;

  const auto run = torvdb_testing::RunTool({"sync", "--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, version);
  const auto help = torvdb_testing::RunTool({"search", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, CommandHelp(*FindCommand("search")));
}

struct Parsed {
  bool ok = false;
  Invocation invocation;
  std::string error;
  std::vector<std::string> notices;
};

Parsed Parse(std::string_view name, const std::vector<std::string>& args,
             const Defaults& defaults = {}) {
  Parsed parsed;
  const Command* command = FindCommand(name);
  EXPECT_NE(command, nullptr) << name;
  if (command == nullptr) return parsed;
  parsed.ok =
      ParseArguments(*command, args, defaults, parsed.invocation, parsed.error, &parsed.notices);
  return parsed;
}

// Values either way, a later option over an earlier one, unique prefixes,
// options among the operands, "--" ending them; a repeatable option keeps
// all its values.
TEST(CliTest, OptionsAsGnuProgramsReadThem) {
  const Parsed build =
      Parse("build", {"--collection=x", "a", "--trunc", "--ti", "T", "--", "--collection", "-b"});
  ASSERT_TRUE(build.ok) << build.error;
  EXPECT_EQ(build.invocation.collection, "x");
  EXPECT_TRUE(build.invocation.Has("truncate"));
  EXPECT_EQ(build.invocation.Value("title-strip"), "T");
  EXPECT_EQ(build.invocation.operands, (std::vector<std::string>{"a", "--collection", "-b"}));
  EXPECT_EQ(build.invocation.Value("missing", "fallback"), "fallback");

  const Parsed later = Parse("search", {"--format", "tsv", "--title", "a", "--form=json",
                                        "--title=b", "--lines=all", "--lines"});
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.invocation.Value("format"), "json");
  EXPECT_EQ(later.invocation.All("title"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(later.invocation.Has("lines"));
  EXPECT_FALSE(later.invocation.values.contains("lines"));  // the flag came last
  EXPECT_TRUE(later.notices.empty());

  const Parsed quiet = Parse("list", {"-qC", "kb"});
  ASSERT_TRUE(quiet.ok) << quiet.error;
  EXPECT_TRUE(quiet.invocation.quiet);
  EXPECT_EQ(quiet.invocation.collection, "kb");
}

// An old spelling works for a release, with a notice, and is overridden by
// a later option as any other. build's old --version (the product's) is
// told from the program's by the value after it.
TEST(CliTest, OldSpellingsStillWorkWithANotice) {
  const struct {
    std::string command;
    std::vector<std::string> args;
    std::string key;    // the option as the command reads it
    std::string value;  // its value; "*" for a flag
    std::vector<std::string> notices;
  } kCases[] = {
      {"build", {"--out", "kb", "src"}, "collection", "kb", {"--out is now --collection"}},
      {"sync", {"--out=a", "-C", "b", "src"}, "collection", "b", {"--out is now --collection"}},
      {"add", {"-C", "b", "--out", "a", "src"}, "collection", "a", {"--out is now --collection"}},
      {"remove", {"--out", "kb", "7"}, "collection", "kb", {"--out is now --collection"}},
      {"sample", {"--out", "kb"}, "collection", "kb", {"--out is now --collection"}},
      {"build",
       {"--format", "html", "src"},
       "input-format",
       "html",
       {"--format is now --input-format"}},
      {"build",
       {"--version", "2.1", "src"},
       "product-version",
       "2.1",
       {"--version is now --product-version"}},
      {"add",
       {"--version=2.1", "--out", "kb", "src"},
       "product-version",
       "2.1",
       {"--version is now --product-version", "--out is now --collection"}},
      {"build", {"--product-version", "3", "src"}, "product-version", "3", {}},
      {"show", {"--raw", "7"}, "body", "*", {"--raw is now --body"}},
      {"build", {"--raw", "src"}, "raw", "*", {}},
      {"export", {"--out", "dest"}, "out", "dest", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command + " " + Shown(c.args));
    const Parsed parsed = Parse(c.command, c.args);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    if (c.key == "collection") {
      EXPECT_EQ(parsed.invocation.collection, c.value);
    } else if (c.value == "*") {
      EXPECT_TRUE(parsed.invocation.Has(c.key));
    } else {
      EXPECT_EQ(parsed.invocation.Value(c.key), c.value);
    }
    EXPECT_EQ(parsed.notices, c.notices);
  }
  // The notice goes to standard error, as "torvdb: ...", unless -q.
  torvdb_testing::ScopedEnv locale("LC_ALL", "C.UTF-8");
  testing_support::TempDir dir;
  const auto noticed =
      torvdb_testing::RunTool({"sample", "--out", dir.path() + "/kb", "--articles", "3"});
  EXPECT_EQ(noticed.status, 0) << noticed.err;
  EXPECT_EQ(noticed.err, "torvdb: --out is now --collection\n");
  const auto quiet = torvdb_testing::RunTool({"-q", "show", "--raw", "2", dir.path() + "/kb"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// The collection, whichever way it is named: -C before the command or
// after it (the last one counts), a reader's DIR operand, else
// PELMORA_COLLECTION, else the current directory. -C beside a DIR operand
// is a usage error, never a guess; the environment yields to both.
TEST(CliTest, TheCollectionFromDashCTheOperandOrTheEnvironment) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
    Defaults defaults;
    std::string collection;             // after parsing
    std::vector<std::string> operands;  // after parsing
    std::string error;                  // a part of the error, or "" for none
  };
  Defaults global;
  global.collection = "g";
  Defaults environment;
  environment.environment_collection = "env";
  Defaults both = global;
  both.environment_collection = "env";
  const Case cases[] = {
      {"build", {"-C", "c", "src"}, {}, "c", {"src"}, ""},
      {"build", {"src", "--collection=c"}, {}, "c", {"src"}, ""},
      {"add", {"--coll", "c", "a", "b"}, {}, "c", {"a", "b"}, ""},
      {"remove", {"-Cc", "42"}, {}, "c", {"42"}, ""},
      {"sample", {"-C", "c", "--articles", "5"}, {}, "c", {}, ""},
      {"check", {"-C", "c"}, {}, "c", {}, ""},
      {"check", {"c"}, {}, "c", {}, ""},
      {"check", {}, {}, ".", {}, ""},
      {"search", {"--title", "x", "-C", "c"}, {}, "c", {}, ""},
      {"list", {"--collection=c"}, {}, "c", {}, ""},
      {"compact", {"-C", "c"}, {}, "c", {}, ""},
      {"export", {"--out", "dest", "-C", "c"}, {}, "c", {}, ""},
      {"show", {"42", "-C", "c"}, {}, "c", {"42"}, ""},
      {"show", {"42", "c"}, {}, "c", {"42"}, ""},
      {"list", {"-C", "c", "-C", "d"}, {}, "d", {}, ""},
      {"list", {}, global, "g", {}, ""},
      {"list", {"-C", "c"}, global, "c", {}, ""},
      {"build", {"src"}, global, "g", {"src"}, ""},
      {"list", {}, environment, "env", {}, ""},
      {"list", {"-C", "c"}, environment, "c", {}, ""},
      {"list", {"c"}, environment, "c", {}, ""},
      {"build", {"-C", "c", "src"}, environment, "c", {"src"}, ""},
      {"show", {"42"}, both, "g", {"42"}, ""},
      {"check", {"--", "-C"}, {}, "-C", {}, ""},  // after "--" an operand
      {"check", {"-C", "c", "d"}, {}, "", {}, "named twice"},
      {"show", {"42", "d", "-C", "c"}, {}, "", {}, "named twice"},
      {"list", {"d"}, global, "", {}, "named twice"},
      {"show", {"-C", "c"}, {}, "", {}, "missing NUMBER"},
      {"list", {"-C"}, {}, "", {}, "requires an argument"},
      {"list", {"--collection="}, {}, "", {}, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + Shown(c.args));
    const Parsed parsed = Parse(c.command, c.args, c.defaults);
    if (!c.error.empty()) {
      EXPECT_FALSE(parsed.ok);
      EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
      continue;
    }
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.invocation.collection, c.collection);
    EXPECT_EQ(parsed.invocation.operands, c.operands);
  }
}

// The real program: a collection made, changed, read and compacted through
// -C alone (before the command or after it) prints what the older forms
// print; PELMORA_COLLECTION names it when the command line does not, and
// -C wins over it.
TEST(CliTest, EveryCommandWorksOnTheCollectionThatDashCNames) {
  using torvdb_testing::RunTool;
  testing_support::TempDir dir;
  const std::string c = dir.path() + "/c";
  const std::string src = dir.path() + "/src.txt";
  torvdb_testing::WriteBytes(
      src, "Number: 9\nTitle: Added later\nProduct: P\nVersion: 1\nOS: L\n\nbody nine\n");
  ASSERT_EQ(RunTool({"sample", "-C", c, "--articles", "20"}).status, 0);
  const auto listed = RunTool({"list", "-C", c});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, RunTool({"list", c}).out);
  EXPECT_EQ(RunTool({"-C", c, "list"}).out, listed.out);
  EXPECT_EQ(RunTool({"add", "--collection", c, src}).status, 0);
  EXPECT_EQ(RunTool({"show", "Q9", "-C", c, "--body"}).out, "body nine\n");
  EXPECT_EQ(RunTool({"-C", c, "search", "--title", "added"}).out, "Q9\tAdded later\n");
  EXPECT_EQ(RunTool({"remove", "-C" + c, "9"}).status, 0);
  EXPECT_EQ(RunTool({"compact", "-C", c}).status, 0);
  const auto checked = RunTool({"check", "-C", c});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_EQ(RunTool({"list", "-C", c}).out, listed.out);
  const auto twice = RunTool({"list", "-C", c, c});
  EXPECT_EQ(twice.status, kExitUsage);
  EXPECT_NE(twice.err.find("named twice"), std::string::npos) << twice.err;

  const std::string other = dir.path() + "/other";
  ASSERT_EQ(RunTool({"sample", "-C", other, "--articles", "3", "--seed", "7"}).status, 0);
  const auto listed_other = RunTool({"list", other});
  ASSERT_NE(listed_other.out, listed.out);
  torvdb_testing::ScopedEnv named("PELMORA_COLLECTION", c.c_str());
  EXPECT_EQ(RunTool({"list"}).out, listed.out);
  EXPECT_EQ(RunTool({"list", "-C", other}).out, listed_other.out);
  EXPECT_EQ(RunTool({"-C", other, "list"}).out, listed_other.out);
  EXPECT_EQ(RunTool({"list", other}).out, listed_other.out);
}

}  // namespace
}  // namespace torvdb
