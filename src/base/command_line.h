// One way to read a command line for every program, as GNU programs read
// theirs (through the C library's getopt_long):
//
//  - `-C DIR`, `-CDIR`, `--collection DIR`, `--collection=DIR`; short flags
//    bundled (`-qv`); a long name shortened to any unique prefix (`--coll`);
//  - a later option overrides an earlier one (`Last`), so an alias can be
//    overridden; `All` gives every value of an option that may repeat;
//  - `--` ends the options; `-` alone is an operand;
//  - operands may come between options, unless the program stops at its
//    first operand (`stop_at_first_operand`: the rest is a command line of
//    its own, as for pelmora's viewer or a tool's sub-command; and for
//    every program when POSIXLY_CORRECT is set, as getopt_long has it);
//  - every program takes `-h`/`--help` and, unless told otherwise,
//    `--version`, and prints them alike (HelpText, VersionText), its help
//    within 80 columns; a wrong command line is "PROGRAM: REASON" and
//    "Try 'PROGRAM --help' for more information." on standard error, exit
//    status 2.
//
// A program's main: `ParseCommandLine`, then `AnswerCommandLine`, which
// prints help, version or the error and gives the exit status, or nullopt
// when the program is to run. Parsing uses the C library's global getopt
// state: call it from one thread at a time (at start-up).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// One option: a short name, a long name, or both.
struct OptionSpec {
  char short_name = 0;         // 0: none
  std::string_view long_name;  // "": none
  // What the value is called in the help ("DIR"); "" for a flag.
  std::string_view value_name;
  // What the option does, one sentence; wrapped to the help's width.
  std::string_view help;
  // Only with a long name: `--name` alone, or `--name=VALUE`.
  bool value_optional = false;
  // Read, but left out of the help: an old spelling kept for a while.
  bool hidden = false;
};

// A program (or one command of a tool) as its command line and help show it.
struct ProgramSpec {
  // In messages and help: "pelmora", or "torvdb build" for a command.
  std::string_view name;
  // What follows the name on each "Usage:" line: "[OPTION]... FILE".
  std::vector<std::string_view> usage;
  // The text between the usage and the options, as it stands (lines within
  // 80 columns, each ended by a line feed); may be empty.
  std::string_view summary;
  // Its options, without -h/--help and --version, which are added.
  std::vector<OptionSpec> options;
  // The text after the options (exit status, examples), as it stands.
  std::string_view details;
  bool takes_version = true;
  bool stop_at_first_operand = false;
};

struct ParsedCommandLine {
  // -h/--help or --version is answered where it stands, as GNU programs do:
  // what follows it is not read (`--help --bogus` gives the help), what came
  // before is (`--bogus --help` is wrong).
  enum class Outcome {
    kRun,      // the options and operands below are the program's
    kHelp,     // -h or --help came first of the two
    kVersion,  // --version came first
    kWrong,    // `error` says what is wrong
  };
  Outcome outcome = Outcome::kRun;
  std::string error;
  // Each option given, in order: its long name (or its short letter when it
  // has no long name) and its value (nullopt for a flag).
  std::vector<std::pair<std::string, std::optional<std::string>>> given;
  std::vector<std::string> operands;

  // Whether the option named so (long name, or short letter) was given.
  bool Has(std::string_view name) const;
  // Its last value: a later option overrides an earlier one.
  std::optional<std::string> Last(std::string_view name) const;
  // Every value it was given, in order.
  std::vector<std::string> All(std::string_view name) const;
};

// Reads `args` (the words after the program's name) for `program`.
ParsedCommandLine ParseCommandLine(const ProgramSpec& program, std::span<const std::string> args);
// The same for main()'s argv.
ParsedCommandLine ParseCommandLine(const ProgramSpec& program, int argc, char** argv);

// The whole --help text: the usage lines, the summary, the options (with
// -h/--help and --version) and the details.
std::string HelpText(const ProgramSpec& program);
// "PROGRAM (Pelmora) VERSION" and the warranty line, each ended by a line feed.
std::string VersionText(std::string_view program);
// "PROGRAM: ERROR" and the line pointing to --help, each ended by a line feed.
std::string UsageErrorText(std::string_view program, std::string_view error);

// For main(): help or version to standard output (exit status 0, or 1 when
// it did not arrive whole), a wrong command line to standard error (2);
// nullopt for kRun, when the program goes on.
std::optional<int> AnswerCommandLine(const ProgramSpec& program, const ParsedCommandLine& parsed);

}  // namespace base
