#include "cli.h"

#include <algorithm>
#include <array>
#include <deque>
#include <set>

#include "base/command_line.h"
#include "base/text.h"
#include "build.h"
#include "check.h"
#include "compact.h"
#include "export.h"
#include "list.h"
#include "sample.h"
#include "search.h"
#include "show.h"
#include "sync.h"
#include "update.h"

namespace torvdb {
namespace {

// Declared ahead because kCommands names RunHelp, while RunHelp searches kCommands through
// FindCommand.
int RunHelp(const Invocation& invocation, const Streams& streams);

// How build, add and sync read their sources.
constexpr Option kSourceOptions[] = {
    {"truncate", "", "cut a field that is too long to its width, with a warning"},
    {"input-format", "FORMAT",
     "read every source as header, markdown, html or man (default: by name)", false, false, 0,
     "header markdown html man"},
    {"number-from-name", "", "take a missing number from a name such as KB004711.html (4711)"},
    {"strict", "", "refuse a character code page 437 has no form for"},
    {"raw", "", "keep every byte as it stands: no conversion from UTF-8"},
    {"encoding", "NAME", "read sources that are not UTF-8 as NAME (default: windows-1252)"},
    {"warnings", "WHICH", "summed (default: one line per character without a form) or all", false,
     false, 0, "summed all"},
    {"product", "TEXT", "the product of sources that name none"},
    {"product-version", "TEXT", "the version of sources that name none"},
    {"os", "TEXT", "the operating system of sources that name none"},
    {"title-strip", "TEXT", "remove TEXT from the start or end of every title"},
    {"no-links", "", "leave an HTML page's list of link targets out of its text"},
    {"markdown-raw", "", "keep a Markdown page's body as typed instead of as text"},
    {"max-source-size", "SIZE", "refuse a source larger than SIZE (suffix K, M, G; default 16M)"},
    {"keep-going", "", "leave out sources that are refused, list them, exit status 3"},
    {"follow-links", "", "read symbolic links to files outside the folder named"},
};
constexpr Option kDryRunOption = {
    "dry-run", "", "print what would be added, replaced and removed; change nothing"};

// `first` and then every source option.
template <std::size_t N>
constexpr std::array<Option, N + std::size(kSourceOptions)> WithSourceOptions(
    const std::array<Option, N>& first) {
  // The options in `first` keep the front places, and help prints a list in its order, so --out
  // comes before the source options there.
  std::array<Option, N + std::size(kSourceOptions)> all{};
  std::size_t i = 0;
  for (const Option& option : first) all[i++] = option;
  for (const Option& option : kSourceOptions) all[i++] = option;
  return all;
}

constexpr auto kBuildOptions = WithSourceOptions(std::array<Option, 0>{});
constexpr auto kSyncOptions = WithSourceOptions(std::array<Option, 1>{kDryRunOption});
constexpr Option kExportOptions[] = {
    {"out", "DIR", "the directory to write the source files into (new or empty)", false, false, 0,
     "", Complete::kDirectory},
};
constexpr Option kSampleOptions[] = {
    {"articles", "N", "number of articles, 1 to 1000000 (default: 3000)"},
    {"seed", "S", "seed of the generator; the same seed gives the same collection (default: 1)"},
    {"text-size", "SIZE", "aim the text file at about SIZE bytes (suffix K, M or G)"},
};
constexpr Option kCompactOptions[] = {
    {"salvage", "", "build it anew from what still reads of a damaged one, saying what is lost"},
};
constexpr Option kSearchOptions[] = {
    {"title", "KEYWORD", "articles whose title contains KEYWORD (again: and the next one)", true},
    {"content", "KEYWORD", "articles whose body contains KEYWORD (again: and the next one)", true},
    {"lines", "all", "under each hit its matching lines, NAME:LINE:TEXT (=all: every one)", false,
     true, 0, "all"},
    {"source-names", "",
     "name each --lines line by its article's source path, not Q and the number"},
    {"format", "FORMAT", "text (default), tsv or json", false, false, 0, "text tsv json"},
    {"limit", "N", "at most N hits (default: 200, as the program; 0: all)"},
    {"stop-at-limit", "", "stop at the first hit past the limit, as the program does"},
    {"word", "", "each keyword only as a whole word (not inside a longer one)"},
    {"any", "", "several keywords mean any of them, not all"},
    {"not", "KEYWORD", "leave out the articles that hold KEYWORD (again: any of them)", true},
    {"product", "PATTERN", "only articles whose product matches PATTERN (* and ? wildcards)"},
    {"product-version", "PATTERN", "only articles whose version matches PATTERN"},
    {"os", "PATTERN", "only articles whose operating system matches PATTERN"},
    {"rank", "", "the most relevant hits first (BM25), with their scores in tsv and json"},
    {"context", "N", "with --lines, N lines before and after each matching line"},
};
constexpr Option kListOptions[] = {
    {"format", "FORMAT", "text (default), tsv or json", false, false, 0, "text tsv json"},
};
constexpr Option kShowOptions[] = {
    {"utf8", "", "print the text in UTF-8, whatever the locale"},
    {"cp437", "", "print the stored code page 437 bytes, unconverted"},
    {"body", "", "the body alone: no CR LF, no disclaimer (converted unless --cp437)"},
    {"origin", "", "where the article came from: its source file and the page's address"},
};

// Every command but help: the collection, and quiet notices.
constexpr Option kCommonOptions[] = {
    {"collection", "DIR", "the collection's directory (default: $PELMORA_COLLECTION, else .)",
     false, false, 'C', "", Complete::kDirectory},
    {"quiet", "", "print no notices (such as \"No records matched\"); errors still", false, false,
     'q'},
};

// The collection was --out for the commands that write one, which clashed
// with export's destination; build's --format (the input's) with search's
// (the output's); build's --version (the product's) with the program's
// own; show's --raw (the body alone, unconverted) with build's.
constexpr Renamed kCollectionRenames[] = {{"out", "collection"}};
constexpr Renamed kSourceRenames[] = {
    {"out", "collection"}, {"format", "input-format"}, {"version", "product-version"}};
constexpr Renamed kShowRenames[] = {{"raw", "body"}};

constexpr Command kCommands[] = {
    {"build", "SOURCE...", "build a collection from article source files",
     "Each SOURCE is an article source file or a directory, read recursively\n"
     "(files in name order; hidden files, a collection's own files, torvdb.yaml\n"
     "and files that are no articles by name, such as .css or .png, are\n"
     "skipped). By extension, .md and .markdown are Markdown (front matter\n"
     "optional), .html and .htm HTML pages, anything else the header format:\n"
     "\n"
     "  Number: 4711\n"
     "  Title: Printer output stops after the first page\n"
     "  Product: Example Writer\n"
     "  Version: 2.1\n"
     "  OS: Example OS 3\n"
     "\n"
     "  The body: everything after the first empty line.\n"
     "\n"
     "Header names are case-insensitive; each is given once at most. Number is\n"
     "1 to 6 digits and unique (42 and 042 are the same number); a source\n"
     "without one keeps the number the collection gave it before, or gets the\n"
     "next free one. Product, Version and OS default to --product,\n"
     "--product-version, --os or a torvdb.yaml in the folder; Markdown and\n"
     "HTML titles default to the first heading, else the file name. Title fits\n"
     "75 characters, Product, Version and OS 40 each. UTF-8 sources are\n"
     "converted to code page 437 (a byte-order mark dropped, CR LF made LF, a\n"
     "character without a form made \"?\" with a warning); other sources are\n"
     "taken as they stand, as is a file whose first line is \"Encoding: cp437\".\n"
     "Files that are not text are skipped. Bodies go into torvdb.dat back to\n"
     "back in ascending number order. Every source is checked before anything\n"
     "is written; a refused or interrupted build leaves the old collection as\n"
     "it was (--keep-going leaves out the refused sources instead, exit\n"
     "status 3).\n",
     kBuildOptions, 1, -1, RunBuild, CollectionBy::kOption, kSourceRenames, Complete::kFile},
    {"check",
     "[DIR]",
     "verify a collection",
     "Reads every record of DIR's collection (default: the current directory)\n"
     "and checks the numbers, that each body lies inside the text file (a body\n"
     "that runs past its end is named), that bodies do not overlap and that\n"
     "the three indexes are complete and in order. Prints what is wrong; the\n"
     "exit status is 1 when anything is. Bytes of the text file that lie\n"
     "outside every body (left by an interrupted add, or by remove) are no\n"
     "damage: a notice gives their count, and torvdb compact drops them.\n",
     {},
     0,
     1,
     RunCheck},
    {"export", "[COLLECTION]", "write a collection back out as article source files",
     "Writes each article of COLLECTION (default: the current directory) as\n"
     "DIR/NUMBER.txt in the header format, so that torvdb build DIR gives a\n"
     "collection with byte-identical articles. An article is written in UTF-8\n"
     "when its bytes come back the same through the conversion; otherwise its\n"
     "file starts with \"Encoding: cp437\" and holds the stored bytes as they\n"
     "stand. DIR must be new or empty.\n",
     kExportOptions, 0, 1, RunExport},
    {"sample", "", "make a synthetic collection of support articles",
     "Generates invented technical support articles straight into a collection.\n"
     "The same seed and article count give a byte-identical text file and the\n"
     "same records.\n",
     kSampleOptions, 0, 0, RunSample, CollectionBy::kOption, kCollectionRenames,
     Complete::kNothing},
    {"search", "[DIR]", "search titles or bodies the way the program does",
     "Give --title or --content, not both; given again, each keyword must be\n"
     "there (--any: one of them will do). A keyword is taken in the locale's\n"
     "encoding and converted to the collection's code page as a build converts\n"
     "a source (a pasted en dash finds the \"-\" the build stored; a character\n"
     "without a form is refused by name). It may hold any character and be of\n"
     "any length; blanks, tabs and line ends at its ends are dropped, letters\n"
     "a to z match either case and nothing else folds. In a body each run of\n"
     "blanks in the keyword matches any run of blanks, tabs and line ends, so\n"
     "a phrase wrapped across lines is found; titles compare blanks exactly.\n"
     "Prints one line per hit on standard output, in the program's order, in\n"
     "the form --format names:\n"
     "\n"
     "  text  \"Q\" and the number, a tab, the title\n"
     "  tsv   number, title, product, version, os, start, length, tab-separated\n"
     "  json  one JSON object per line (JSON Lines) with the keys number (a\n"
     "        string), title, product, version, os, start and length\n"
     "\n"
     "--lines (with --content) adds under each hit the lines of its body that\n"
     "hold a keyword, at most 3 (--lines=all: every one), numbered from 1 as\n"
     "grep -n numbers them, in the NAME:LINE:TEXT form grep, editors and their\n"
     "quickfix lists read: \"Q4711:45:text\" (--source-names: the article's\n"
     "source path as NAME, where the collection knows it). tsv: a row per line,\n"
     "the hit's seven fields, the line's number and its text; json: the key\n"
     "matches, [{\"line\": 45, \"text\": \"...\"}]. A phrase across lines gives\n"
     "each line it touches.\n"
     "\n"
     "--context N (with --lines) adds the N lines around each, as grep -C:\n"
     "\"Q4711-44-text\", and \"--\" between groups (tsv: a last field match or\n"
     "context; json: \"context\": true).\n"
     "\n"
     "--word matches a keyword only where no letter or digit (code page 437's,\n"
     "accented letters included) stands right before or after it. --not\n"
     "KEYWORD leaves out the articles holding it. --product, --product-version\n"
     "and --os take a pattern the whole field must match (* any run, ? one\n"
     "character, a to z in either case). --rank lists the hits best first\n"
     "(BM25 over the body, the title weighing more; ties in the program's\n"
     "order), the best --limit of them, with the key score in json and an\n"
     "eighth tsv field.\n"
     "\n"
     "Text and tsv are printed in the locale's encoding, a backslash as \\\\ and\n"
     "as \\xNN each byte of a control, of an invisible character (U+2060, a\n"
     "zero width, a direction mark) and of no character (a path that is no\n"
     "UTF-8); a tab in a text line stays. JSON is UTF-8 and escapes its own\n"
     "way. When --limit cuts the list, standard error says how many more there\n"
     "were; \"torvdb: No records matched\" goes there too (-q: neither). The\n"
     "exit status is 0 when something matched, 1 when nothing did, 2 on an\n"
     "error.\n",
     kSearchOptions, 0, 1, RunSearch},
    {"list", "[DIR]", "list every article of a collection",
     "Prints every article, in ProductIdx order (the order of a title search),\n"
     "with no limit, in the forms of torvdb search --format.\n",
     kListOptions, 0, 1, RunList},
    {"show", "NUMBER [DIR]", "write an article file to standard output",
     "Writes what the program writes to \"Q\" + NUMBER + \".TXT\": the body with\n"
     "CR LF line ends, then the disclaimer, in the locale's encoding (--cp437:\n"
     "the stored bytes the program writes). On a terminal, control bytes other\n"
     "than tab and line ends show as \\xNN. NUMBER is written as any command\n"
     "prints it: Q1238, q1238, 1238 and 001238 are the same article.\n"
     "With --origin, prints instead where the article came from: the path of\n"
     "its source (below the folder it was built from, led by that folder's\n"
     "name) and, on a second line, the address an HTML page gave for itself\n"
     "(<link rel=\"canonical\"> or <base>), when it gave one.\n",
     kShowOptions, 1, 2, RunShow, CollectionBy::kOperand, kShowRenames},
    {"add", "SOURCE...", "add articles to a collection, or replace them by number",
     "Each SOURCE is read as build reads it. An article whose number the\n"
     "collection holds already (42 and 042 are the same number) replaces it;\n"
     "the others are added. The new bodies are appended to torvdb.dat; the\n"
     "change is one transaction, so an interrupted add leaves the collection\n"
     "as it was (bytes it appended lie outside every body until a compact).\n",
     kBuildOptions, 1, -1, RunAdd, CollectionBy::kOption, kSourceRenames, Complete::kFile},
    {"sync", "SOURCE...", "bring a collection in line with its source folders",
     "Reads each SOURCE as build does and changes the collection in one\n"
     "transaction, as add and remove do: sources new to it are added, changed\n"
     "ones replaced, vanished ones (below the folders named) removed. A source\n"
     "is unchanged when its size and modification time are as remembered, or\n"
     "its bytes hash the same; only new and changed sources are read. Sources\n"
     "without a number keep the one they were given. Without a collection\n"
     "there, sync builds one. The last line sums up: added, replaced, removed,\n"
     "unchanged.\n",
     kSyncOptions, 1, -1, RunSync, CollectionBy::kOption, kSourceRenames, Complete::kFile},
    {"remove",
     "NUMBER...",
     "remove articles from a collection by number",
     "Removes every article named (Q1238, 1238 and 001238 are one), all or\n"
     "none: a number the collection lacks refuses the whole change. The bodies\n"
     "stay in torvdb.dat, outside every article, until torvdb compact drops\n"
     "them.\n",
     {},
     1,
     -1,
     RunRemove,
     CollectionBy::kOption,
     kCollectionRenames,
     Complete::kNothing},
    {"compact", "[DIR]", "rewrite the text file without the bodies no article uses",
     "Rewrites DIR's collection (default: the current directory) as build would\n"
     "write its articles, and swaps it in the way build does: an interrupted\n"
     "compact leaves the old collection. It also completes a change to the\n"
     "collection that was cut short. A collection torvdb check refuses is\n"
     "refused; --salvage builds it anew from the articles whose table and\n"
     "index copies agree, and the sound remembered sources, and lists what it\n"
     "left out (add those again from their sources).\n",
     kCompactOptions, 0, 1, RunCompact},
    {"help",
     "[COMMAND]",
     "show the help of a command",
     "",
     {},
     0,
     1,
     RunHelp,
     CollectionBy::kNone,
     {},
     Complete::kCommand},
};

int RunHelp(const Invocation& invocation, const Streams& streams) {
  if (invocation.operands.empty()) {
    streams.out << OverviewHelp();
    return kExitOk;
  }
  const Command* command = FindCommand(invocation.operands[0]);
  if (command == nullptr) {
    return UsageError(streams, "help", "no command '" + invocation.operands[0] + "'");
  }
  streams.out << CommandHelp(*command);
  return kExitOk;
}

constexpr std::string_view kOldVersion = "\x01version";

base::OptionSpec SpecOf(const Option& option) {
  return {option.short_name, option.name, option.value_name, option.help, option.optional_value};
}

// The shared reader's view of a command: its options, -C and -q, and its
// old spellings, hidden from the help. Owns the texts its ProgramSpec points to.
class CommandSpec {
 public:
  explicit CommandSpec(const Command& command) {
    const std::string name = "torvdb " + std::string(command.name);
    std::string usage = "[OPTION]...";
    if (!command.operands.empty()) usage += " " + std::string(command.operands);
    std::string summary(command.summary);
    if (!summary.empty()) summary[0] = base::UpperCase(summary[0]);
    spec_.name = Keep(name);
    spec_.usage = {Keep(usage)};
    spec_.summary = Keep(summary + ".\n");
    for (const Option& option : command.options) spec_.options.push_back(SpecOf(option));
    if (command.collection_by != CollectionBy::kNone) {
      spec_.options.push_back(SpecOf(kCommonOptions[0]));
    }
    spec_.options.push_back(SpecOf(kCommonOptions[1]));
    for (const Renamed& renamed : command.renamed) {
      const auto now = std::find_if(spec_.options.begin(), spec_.options.end(),
                                    [&](const auto& o) { return o.long_name == renamed.new_name; });
      base::OptionSpec old = *now;
      old.short_name = 0;
      // The old --version would shadow the program's: WithOldVersion hands
      // it over under a name no one types.
      old.long_name =
          renamed.old_name == "version" ? std::string_view(kOldVersion) : renamed.old_name;
      old.hidden = true;
      spec_.options.push_back(old);
    }
    spec_.details = command.details;
  }
  const base::ProgramSpec& spec() const { return spec_; }

 private:
  std::string_view Keep(std::string text) { return texts_.emplace_back(std::move(text)); }
  std::deque<std::string> texts_;
  base::ProgramSpec spec_;
};

// torvdb's own command line, before the command: -C and -q for every
// command, -h and --version.
base::ProgramSpec ToolSpec() {
  base::ProgramSpec spec;
  spec.name = "torvdb";
  spec.usage = {"[-C DIR] [-q] COMMAND [OPTION]... [OPERAND]...", "COMMAND --help"};
  spec.options = {SpecOf(kCommonOptions[0]), SpecOf(kCommonOptions[1])};
  spec.stop_at_first_operand = true;
  return spec;
}

constexpr std::string_view kOverviewDetails =
    "-C and -q go before the command or among its options; a later option\n"
    "overrides an earlier one, and a long option may be shortened to any\n"
    "unique prefix. torvdb COMMAND --help (or torvdb help COMMAND) shows the\n"
    "options of a command.\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 for a wrong command\n"
    "line (search: 1 when nothing matched, 2 on every error).\n";

// `torvdb build --version 2.1 ...` once named the product's version: a
// value after it (a word that is no option) still does, for a release;
// alone, or before an option, --version is the program's own.
std::vector<std::string> WithOldVersion(const Command& command, std::span<const std::string> args) {
  std::vector<std::string> words(args.begin(), args.end());
  const bool renamed = std::any_of(command.renamed.begin(), command.renamed.end(),
                                   [](const Renamed& r) { return r.old_name == "version"; });
  if (!renamed) return words;
  for (std::size_t i = 0; i < words.size() && words[i] != "--"; ++i) {
    if (words[i].starts_with("--version=") ||
        (words[i] == "--version" && i + 1 < words.size() && !words[i + 1].starts_with("-"))) {
      words[i].replace(0, 9, "--" + std::string(kOldVersion));
    }
  }
  return words;
}

}  // namespace

std::span<const Command> Commands() { return kCommands; }

// Exact match only, with null for an unknown name. The result points into the constant table, so
// it stays valid for the whole run.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::span<const Option> CommonOptions() { return kCommonOptions; }

std::string CommandHelp(const Command& command) {
  return base::HelpText(CommandSpec(command).spec());
}

std::string OverviewHelp() {
  base::ProgramSpec spec = ToolSpec();
  std::string summary =
      "Builds, checks and searches a collection: torvdb.mdb and torvdb.dat in one\n"
      "directory.\n"
      "\n"
      "Commands:\n";
  for (const Command& command : kCommands) {
    std::string name(command.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 10), ' ');
    summary += "  " + name + std::string(command.summary) + "\n";
  }
  spec.summary = summary;
  spec.details = kOverviewDetails;
  return base::HelpText(spec);
}

bool ParseArguments(const Command& command, std::span<const std::string> args,
                    const Defaults& defaults, Invocation& invocation, std::string& error,
                    std::vector<std::string>* notices) {
  const CommandSpec spec(command);
  const std::vector<std::string> words = WithOldVersion(command, args);
  const base::ParsedCommandLine parsed = base::ParseCommandLine(spec.spec(), words);
  using Outcome = base::ParsedCommandLine::Outcome;
  if (parsed.outcome == Outcome::kWrong) {
    error = parsed.error;
    return false;
  }
  invocation.help = parsed.outcome == Outcome::kHelp;
  invocation.version = parsed.outcome == Outcome::kVersion;
  if (invocation.help || invocation.version) return true;

  std::optional<std::string> collection = defaults.collection;
  invocation.quiet = defaults.quiet;
  invocation.scan_threads = defaults.scan_threads;
  std::set<std::string> told;
  for (auto [name, value] : parsed.given) {
    if (name == kOldVersion) name = "version";
    for (const Renamed& renamed : command.renamed) {
      if (name != renamed.old_name) continue;
      if (notices != nullptr && told.insert(name).second) {
        notices->push_back("--" + name + " is now --" + std::string(renamed.new_name));
      }
      name = renamed.new_name;
    }
    if (name == "collection") {
      collection = value;
    } else if (name == "quiet") {
      invocation.quiet = true;
    } else if (value) {
      invocation.values[name] = *value;
      invocation.flags.erase(name);
      const auto option = std::find_if(command.options.begin(), command.options.end(),
                                       [&](const Option& o) { return o.name == name; });
      if (option != command.options.end() && option->repeatable) {
        invocation.repeated[name].push_back(*value);
      }
    } else {
      invocation.flags.insert(name);
      invocation.values.erase(name);
    }
  }
  invocation.operands = parsed.operands;
  const int count = static_cast<int>(invocation.operands.size());
  if (count < command.min_operands) {
    error = "missing " + std::string(command.operands);
    return false;
  }
  if (command.max_operands >= 0 && count > command.max_operands) {
    error = "too many operands";
    return false;
  }
  // A reader's last operand, when given, is its collection's directory.
  if (command.collection_by == CollectionBy::kOperand && count == command.max_operands &&
      command.max_operands > command.min_operands) {
    if (collection) {
      error = "the collection is named twice (-C " + *collection + ", " +
              invocation.operands.back() + ")";
      return false;
    }
    collection = invocation.operands.back();
    invocation.operands.pop_back();
  }
  if (!collection && !defaults.environment_collection.empty()) {
    collection = defaults.environment_collection;
  }
  invocation.collection = collection.value_or(".");
  if (invocation.collection.empty()) {
    error = "the directory name is empty";
    return false;
  }
  return true;
}

int UsageError(const Streams& streams, std::string_view command, std::string_view message) {
  const std::string name = command.empty() ? "torvdb" : "torvdb " + std::string(command);
  streams.err << base::UsageErrorText(name, message);
  return kExitUsage;
}

int Main(std::span<const std::string> args, const Streams& streams, Defaults defaults) {
  const base::ProgramSpec tool = ToolSpec();
  const base::ParsedCommandLine global = base::ParseCommandLine(tool, args);
  switch (global.outcome) {
    case base::ParsedCommandLine::Outcome::kHelp:
      streams.out << OverviewHelp();
      return kExitOk;
    case base::ParsedCommandLine::Outcome::kVersion:
      streams.out << base::VersionText("torvdb");
      return kExitOk;
    case base::ParsedCommandLine::Outcome::kWrong:
      return UsageError(streams, "", global.error);
    case base::ParsedCommandLine::Outcome::kRun:
      break;
  }
  if (global.operands.empty()) {
    streams.err << OverviewHelp();
    return kExitUsage;
  }
  if (const auto dir = global.Last("collection")) defaults.collection = dir;
  if (global.Has("quiet")) defaults.quiet = true;
  const Command* command = FindCommand(global.operands[0]);
  if (command == nullptr) {
    return UsageError(streams, "", "no command '" + global.operands[0] + "'");
  }
  const std::span<const std::string> rest = std::span(global.operands).subspan(1);
  Invocation invocation;
  std::string error;
  std::vector<std::string> notices;
  const bool parsed = ParseArguments(*command, rest, defaults, invocation, error, &notices);
  // An old spelling is told of even when the command line is wrong for
  // another reason: it may be the reason ("build --version 2.1" alone).
  if (!invocation.quiet && !invocation.help && !invocation.version) {
    for (const std::string& notice : notices) streams.err << "torvdb: " << notice << "\n";
  }
  if (!parsed) return UsageError(streams, command->name, error);
  if (invocation.help) {
    streams.out << CommandHelp(*command);
    return kExitOk;
  }
  if (invocation.version) {
    streams.out << base::VersionText("torvdb");
    return kExitOk;
  }
  return command->run(invocation, streams);
}

}  // namespace torvdb
