#include "base/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pelmora_version.h"

namespace base {
namespace {

using Outcome = ParsedCommandLine::Outcome;

// A program with each kind of option: a short and long one with a value,
// a flag with both names, a long-only value, an optional value, a short-only
// flag, and two long names that share a prefix.
ProgramSpec Sample(bool stop_at_first_operand) {
  ProgramSpec program;
  program.name = "sample";
  program.usage = {"[OPTION]... [FILE]..."};
  program.options = {
      {'C', "collection", "DIR", "open the collection in DIR"},
      {'q', "quiet", "", "print no notices"},
      {0, "format", "FORMAT", "write FORMAT"},
      {0, "colour", "WHEN", "colour the output", true},
      {'v', "", "", "say more"},
  };
  program.stop_at_first_operand = stop_at_first_operand;
  return program;
}

// The options given, as "name=value" or "name", joined with blanks.
std::string Given(const ParsedCommandLine& parsed) {
  std::string out;
  for (const auto& [name, value] : parsed.given) {
    if (!out.empty()) out += ' ';
    out += value ? name + "=" + *value : name;
  }
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

TEST(CommandLineTest, ReadsOptionsAsGnuProgramsDo) {
  struct Case {
    std::vector<std::string> args;
    bool stop_at_first_operand;
    Outcome outcome;
    std::string given;     // or, for kWrong, the error
    std::string operands;  // joined with blanks
  };
  const Case cases[] = {
      {{"-C", "d", "f"}, false, Outcome::kRun, "collection=d", "f"},
      {{"-Cd/e"}, false, Outcome::kRun, "collection=d/e", ""},
      {{"--collection", "-x"}, false, Outcome::kRun, "collection=-x", ""},  // a value as it stands
      {{"--collection=a=b"}, false, Outcome::kRun, "collection=a=b", ""},
      {{"--coll", "d"}, false, Outcome::kRun, "collection=d", ""},  // a unique prefix
      {{"-qv", "-qCd"}, false, Outcome::kRun, "quiet v quiet collection=d", ""},
      {{"--colour", "x"}, false, Outcome::kRun, "colour", "x"},  // the optional value takes "="
      {{"--colour=never"}, false, Outcome::kRun, "colour=never", ""},
      {{"f", "-q", "g"}, false, Outcome::kRun, "quiet", "f g"},  // operands among options
      {{"f", "-q", "g"}, true, Outcome::kRun, "", "f -q g"},     // the rest is a command
      {{"-q", "--", "-v", "--"}, false, Outcome::kRun, "quiet", "-v --"},
      {{"-", "-q"}, true, Outcome::kRun, "", "- -q"},
      {{"--bogus", "--help"}, false, Outcome::kWrong, "unrecognized option '--bogus'", ""},
      {{"--help", "--bogus"}, false, Outcome::kHelp, "", ""},  // the first is answered
      {{"-q", "-h"}, false, Outcome::kHelp, "quiet", ""},
      {{"--version", "--he"}, false, Outcome::kVersion, "", ""},
      {{"--vers"}, false, Outcome::kVersion, "", ""},
      {{"--", "--help"}, false, Outcome::kRun, "", "--help"},
      {{"-C"}, false, Outcome::kWrong, "option requires an argument -- 'C'", ""},
      {{"-qC"}, false, Outcome::kWrong, "option requires an argument -- 'C'", ""},
      {{"--collection"},
       false,
       Outcome::kWrong,
       "option '--collection' requires an argument (DIR)",
       ""},
      {{"--col"},
       false,
       Outcome::kWrong,
       "option '--col' is ambiguous; possibilities: '--collection' '--colour'",
       ""},
      {{"--quiet=yes"}, false, Outcome::kWrong, "option '--quiet' doesn't allow an argument", ""},
      {{"--bogus=1"}, false, Outcome::kWrong, "unrecognized option '--bogus=1'", ""},
      {{"-x"}, false, Outcome::kWrong, "invalid option -- 'x'", ""},
      {{"-qx"}, false, Outcome::kWrong, "invalid option -- 'x'", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream trace;
    for (const std::string& a : c.args) trace << "[" << a << "]";
    trace << (c.stop_at_first_operand ? " stopping" : "");
    SCOPED_TRACE(trace.str());
    const ParsedCommandLine parsed = ParseCommandLine(Sample(c.stop_at_first_operand), c.args);
    EXPECT_EQ(parsed.outcome, c.outcome);
    if (c.outcome == Outcome::kWrong) {
      EXPECT_EQ(parsed.error, c.given);
      continue;
    }
    EXPECT_EQ(Given(parsed), c.given);
    EXPECT_EQ(Joined(parsed.operands), c.operands);
  }
}

TEST(CommandLineTest, ALaterOptionOverridesAnEarlierOne) {
  const std::vector<std::string> args = {"-C", "a", "--format=json", "--collection=b", "-Cc"};
  const ParsedCommandLine parsed = ParseCommandLine(Sample(false), args);
  ASSERT_EQ(parsed.outcome, Outcome::kRun);
  EXPECT_EQ(parsed.Last("collection"), "c");
  EXPECT_EQ(parsed.All("collection"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(parsed.Last("format"), "json");
  EXPECT_TRUE(parsed.Has("format"));
  EXPECT_FALSE(parsed.Has("quiet"));
  EXPECT_EQ(parsed.Last("quiet"), std::nullopt);
}

// An old spelling kept for a while is read as any option, under its own
// name, and shown in no help.
TEST(CommandLineTest, AHiddenOptionIsReadButNotShown) {
  ProgramSpec program = Sample(false);
  program.options.push_back({0, "out", "DIR", "the old name of --collection", false, true});
  const std::vector<std::string> args = {"--out", "a", "--out=b", "x"};
  const ParsedCommandLine parsed = ParseCommandLine(program, args);
  ASSERT_EQ(parsed.outcome, Outcome::kRun) << parsed.error;
  EXPECT_EQ(Given(parsed), "out=a out=b");
  EXPECT_EQ(parsed.operands, std::vector<std::string>{"x"});
  const std::string help = HelpText(program);
  EXPECT_EQ(help.find("--out"), std::string::npos) << help;
  EXPECT_EQ(help, HelpText(Sample(false)));
}

TEST(CommandLineTest, HelpListsEveryOptionWithin80Columns) {
  ProgramSpec program = Sample(false);
  program.summary = "Does the sample's work.\n";
  program.details = "Exit status: 0.\n";
  program.options.push_back({'l', "a-very-long-option-name", "SOMETHING",
                             "an option whose label is wider than the column, and whose "
                             "explanation runs on well past the width of one line"});
  const std::string help = HelpText(program);
  EXPECT_EQ(help.substr(0, help.find("  -C")),
            "Usage: sample [OPTION]... [FILE]...\n"
            "Does the sample's work.\n"
            "\n"
            "Options:\n");
  EXPECT_NE(help.find("  -C, --collection=DIR  open the collection in DIR\n"
                      "  -q, --quiet           print no notices\n"
                      "      --format=FORMAT   write FORMAT\n"
                      "      --colour[=WHEN]   colour the output\n"
                      "  -v                    say more\n"
                      "  -l, --a-very-long-option-name=SOMETHING\n"
                      "                        an option whose label is wider than the column, "
                      "and\n"
                      "                        whose explanation runs on well past the width of "
                      "one\n"
                      "                        line\n"
                      "  -h, --help            display this help and exit\n"
                      "      --version         output version information and exit\n"
                      "\n"
                      "Exit status: 0.\n"),
            std::string::npos)
      << help;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  // A command without --version lists none and takes none.
  program.takes_version = false;
  EXPECT_EQ(HelpText(program).find("--version"), std::string::npos);
  const std::vector<std::string> args = {"--version"};
  EXPECT_EQ(ParseCommandLine(program, args).error, "unrecognized option '--version'");
}

TEST(CommandLineTest, VersionAndUsageErrorsLookAlikeForEveryProgram) {
  EXPECT_EQ(VersionText("torvdb"), "torvdb (Pelmora) " + std::string(pelmora_build::kVersion) +
                                       "\nThere is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(UsageErrorText("torvdb build", "invalid option -- 'x'"),
            "torvdb build: invalid option -- 'x'\n"
            "Try 'torvdb build --help' for more information.\n");
}

}  // namespace
}  // namespace base
