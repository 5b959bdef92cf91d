// The command line of torvdb: one table of commands drives parsing, the
// help texts, dispatch, and the checks that hold the man page and the shell
// completion files to it. Each command's work lives in its own file
// (build.h, check.h, sample.h, search.h ...), which knows only command.h;
// this file knows their entry points.
//
// The options are read by the programs' shared reader (base/command_line.h):
// `torvdb [-C DIR] [-q] COMMAND [OPTION]... [OPERAND]...`, options after
// the command as well as before it, a later option overriding an earlier
// one, long names shortened to any unique prefix.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace torvdb {

// What a shell's completion offers for an option's value or an operand.
enum class Complete {
  kNothing,    // free text, or a number
  kDirectory,  // a directory name
  kFile,       // any file or directory name
  kCommand,    // a command's name
};

// One option of a command. An option with a value_name takes a value
// ("--collection DIR" or "--collection=DIR"); one without is a flag. A
// repeatable option keeps every value it is given (Invocation::All); of any
// other the last one counts. An option whose value is optional is a flag
// unless given as "--name=VALUE".
struct Option {
  std::string_view name;        // without the dashes: "collection"
  std::string_view value_name;  // "DIR", or empty for a flag
  std::string_view help;
  bool repeatable = false;
  bool optional_value = false;
  char short_name = 0;                     // 0: none
  std::string_view choices = {};           // the values it takes, blank-separated ("text tsv json")
  Complete complete = Complete::kNothing;  // for a value without choices
};

// An option's old spelling, read for a release with a notice on standard
// error ("torvdb: --out is now --collection") and shown in no help.
struct Renamed {
  std::string_view old_name;
  std::string_view new_name;
};

// How a command finds its collection: by -C DIR alone (the writers), by -C
// DIR or its last operand (the readers, compact), or not at all (help).
enum class CollectionBy { kOperand, kOption, kNone };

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
  std::span<const Renamed> renamed = {};
  Complete operands_complete = Complete::kDirectory;
};

// Every command, in the order the overview lists them. A new command is
// one row of the table in cli.cpp: its options, help texts and entry point.
std::span<const Command> Commands();

// The command called `name`, or nullptr.
const Command* FindCommand(std::string_view name);

// The options every command but help takes besides its own (-C, -q), and
// those torvdb takes before the command.
std::span<const Option> CommonOptions();

// The --help text of a command: usage, options and details, in 80 columns.
std::string CommandHelp(const Command& command);

// The overview of all commands, for `torvdb --help`.
std::string OverviewHelp();

// What the command line starts from besides its words.
struct Defaults {
  // -C DIR given before the command (it clashes with a DIR operand, as one
  // given after the command does).
  std::optional<std::string> collection;
  // PELMORA_COLLECTION: the collection when the command line names none.
  std::string environment_collection;
  bool quiet = false;
  int scan_threads = 0;
};

// Parses `args` (the words after the command name) against `command` into
// `invocation`. Returns false with `error` set when an option is unknown or
// lacks its value, the number of operands is wrong, or the collection is
// named twice (-C beside a DIR operand). Old spellings come out as their
// new names, each with a line for `notices`.
bool ParseArguments(const Command& command, std::span<const std::string> args,
                    const Defaults& defaults, Invocation& invocation, std::string& error,
                    std::vector<std::string>* notices = nullptr);

// The whole tool: `args` are the words after the program name; `defaults`
// what main read from the environment (PELMORA_COLLECTION,
// PELMORA_THREADS). Returns the exit status.
int Main(std::span<const std::string> args, const Streams& streams, Defaults defaults = {});

}  // namespace torvdb
