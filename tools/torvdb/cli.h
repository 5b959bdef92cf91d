// The command line of torvdb: one table of subcommands drives parsing, the
// help texts and dispatch. Each command's work lives in its own file
// (build.h, check.h, sample.h, query.h ...), which knows only command.h;
// this file knows their entry points.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace torvdb {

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

// The whole tool: `args` are the words after the program name;
// `scan_threads` what main read from PELMORA_THREADS. Returns the exit
// status.
int Main(std::span<const std::string> args, const Streams& streams, int scan_threads = 0);

}  // namespace torvdb
