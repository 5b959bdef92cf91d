// The command line of torvdb: one table of subcommands drives parsing, the
// help texts and dispatch. Each command's work lives in its own module
// (build.h, check.h, sample.h, query.h); this file only knows their entry
// points.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvdb {

// Exit statuses: success, a failure of the work itself, a bad command line.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// build, add and sync under --keep-going: done, but some sources were left out.
inline constexpr int kExitSkipped = 3;
// `torvdb search` answers as grep does: 1 when nothing matched, 2 for every
// error, a bad command line included.
inline constexpr int kExitNoMatch = 1;
inline constexpr int kExitTrouble = 2;

// One option of a command. An option with a value_name takes a value
// ("--out DIR" or "--out=DIR"); one without is a flag. A repeatable option
// may be given more than once; an option whose value is optional is a flag
// unless given as "--name=VALUE".
struct Option {
  std::string_view name;        // without the dashes: "out"
  std::string_view value_name;  // "DIR", or empty for a flag
  std::string_view help;
  bool repeatable = false;
  bool optional_value = false;
};

// A parsed command line: option values, flags given, and the operands.
// `-C DIR` / `--collection DIR` arrives as the form the command has always
// named its collection by (its --out, or its DIR operand), so every command
// reads it the one way it knows.
struct Invocation {
  std::map<std::string, std::string, std::less<>> values;                 // the first of each
  std::map<std::string, std::vector<std::string>, std::less<>> repeated;  // all, in order
  std::set<std::string, std::less<>> flags;
  std::vector<std::string> operands;
  // Threads of a content scan (PELMORA_THREADS, read once at start-up; 0:
  // the cores).
  int scan_threads = 0;

  bool Has(std::string_view flag) const { return flags.contains(flag); }
  // The option's value, or `fallback` when it was not given.
  std::string Value(std::string_view name, std::string_view fallback = {}) const;
  // Every value given to a repeatable option, in order.
  std::vector<std::string> All(std::string_view name) const;
};

// Where a command writes: its normal output and its diagnostics.
struct Streams {
  std::ostream& out;
  std::ostream& err;
  // `out` is a terminal: bytes from a collection must not reach it raw.
  bool out_is_terminal = false;
};

// How a command names its collection: by its --out option (the commands
// that write one), by its last operand (the readers, compact), or not at all.
enum class CollectionBy { kOperand, kOutOption, kNone };

struct Command {
  std::string_view name;
  std::string_view operands;  // usage after the options: "SOURCE..."
  std::string_view summary;   // one line for the overview
  std::string_view details;   // the rest of `torvdb help NAME`
  std::span<const Option> options;
  int min_operands;
  int max_operands;  // -1: no limit
  // Runs the command; returns the exit status.
  int (*run)(const Invocation& invocation, const Streams& streams);
  CollectionBy collection_by = CollectionBy::kOperand;
};

// Every command, in the order the overview lists them. A new command is
// one row of the table in cli.cpp: its options, help texts and entry point.
std::span<const Command> Commands();

// The command called `name`, or nullptr.
const Command* FindCommand(std::string_view name);

// "Usage: torvdb NAME [OPTIONS] OPERANDS" plus the option list and details.
std::string CommandHelp(const Command& command);

// The overview of all commands, for `torvdb --help`.
std::string OverviewHelp();

// "torvdb (Pelmora) VERSION", for `torvdb --version`.
std::string VersionText();

// Parses `args` (the words after the command name) against `command`.
// Returns false with `error` set when an option is unknown, lacks its value,
// or the number of operands is wrong, or the collection is named twice
// (-C beside --out or DIR). "--" ends the options. Every command but help
// takes -C DIR, -CDIR, --collection DIR and --collection=DIR.
bool ParseArguments(const Command& command, std::span<const std::string> args,
                    Invocation& invocation, std::string& error);

// Writes "torvdb COMMAND: MESSAGE" and the command's usage line to err;
// returns kExitUsage.
int UsageError(const Streams& streams, std::string_view command, std::string_view message);

// Writes "torvdb COMMAND: MESSAGE" to err; returns kExitFailure.
int Failure(const Streams& streams, std::string_view command, std::string_view message);

// The whole tool: `args` are the words after the program name;
// `scan_threads` what main read from PELMORA_THREADS. Returns the exit
// status.
int Main(std::span<const std::string> args, const Streams& streams, int scan_threads = 0);

}  // namespace torvdb
