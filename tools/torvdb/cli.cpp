#include "cli.h"

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>

#include "base/collection_option.h"
#include "base/text.h"
#include "build.h"
#include "check.h"
#include "compact.h"
#include "export.h"
#include "list.h"
#include "query.h"
#include "sample.h"
#include "sync.h"
#include "update.h"

namespace torvdb {
namespace {

int RunHelp(const Invocation& invocation, const Streams& streams);

// How build, add and sync read their sources.
constexpr Option kSourceOptions[] = {
    {"truncate", "", "cut a field that is too long to its width, with a warning"},
    {"format", "FORMAT", "read every source as header, markdown, html or man (default: by name)"},
    {"number-from-name", "", "take a missing number from a name such as KB004711.html (4711)"},
    {"strict", "", "refuse a character code page 437 has no form for"},
    {"raw", "", "keep every byte as it stands: no conversion from UTF-8"},
    {"encoding", "NAME", "read sources that are not UTF-8 as NAME (default: windows-1252)"},
    {"warnings", "WHICH", "summed (default: one line per character without a form) or all"},
    {"product", "TEXT", "the product of sources that name none"},
    {"version", "TEXT", "the version of sources that name none"},
    {"os", "TEXT", "the operating system of sources that name none"},
    {"title-strip", "TEXT", "remove TEXT from the start or end of every title"},
    {"no-links", "", "leave an HTML page's list of link targets out of its text"},
    {"markdown-raw", "", "keep a Markdown page's body as typed instead of as text"},
    {"max-source-size", "SIZE", "refuse a source larger than SIZE (suffix K, M, G; default 16M)"},
    {"keep-going", "", "leave out sources that are refused, list them, exit status 3"},
};
constexpr Option kOutDirOption = {"out", "DIR",
                                  "directory of the collection (default: the current directory)"};
constexpr Option kDryRunOption = {
    "dry-run", "", "print what would be added, replaced and removed; change nothing"};

// `first` and then every source option.
template <std::size_t N>
constexpr std::array<Option, N + std::size(kSourceOptions)> WithSourceOptions(
    const std::array<Option, N>& first) {
  std::array<Option, N + std::size(kSourceOptions)> all{};
  std::size_t i = 0;
  for (const Option& option : first) all[i++] = option;
  for (const Option& option : kSourceOptions) all[i++] = option;
  return all;
}

constexpr auto kBuildOptions = WithSourceOptions(std::array<Option, 1>{kOutDirOption});
constexpr auto kSyncOptions =
    WithSourceOptions(std::array<Option, 2>{kOutDirOption, kDryRunOption});
constexpr Option kExportOptions[] = {
    {"out", "DIR", "the directory to write the source files into (new or empty)"},
};
constexpr Option kSampleOptions[] = {
    {"articles", "N", "number of articles, 1 to 1000000 (default: 3000)"},
    {"seed", "S", "seed of the generator; the same seed gives the same collection (default: 1)"},
    {"text-size", "SIZE", "aim the text file at about SIZE bytes (suffix K, M or G)"},
    {"out", "DIR", "directory of the collection (default: the current directory)"},
};
constexpr Option kRemoveOptions[] = {
    {"out", "DIR", "directory of the collection (default: the current directory)"},
};
constexpr Option kSearchOptions[] = {
    {"title", "KEYWORD", "articles whose title contains KEYWORD (again: and the next one)", true},
    {"content", "KEYWORD", "articles whose body contains KEYWORD (again: and the next one)", true},
    {"lines", "all", "under each hit its matching lines, numbered (=all: every one)", false, true},
    {"format", "FORMAT", "text (default), tsv or json"},
    {"limit", "N", "at most N hits (default: 200, as the program; 0: all)"},
    {"stop-at-limit", "", "stop at the first hit past the limit, as the program does"},
};
constexpr Option kListOptions[] = {
    {"format", "FORMAT", "text (default), tsv or json"},
};
constexpr Option kShowOptions[] = {
    {"utf8", "", "print the text in UTF-8, whatever the locale"},
    {"cp437", "", "print the stored code page 437 bytes, unconverted"},
    {"raw", "", "the body as stored: no CR LF, no disclaimer, unconverted (but for --utf8)"},
    {"origin", "", "where the article came from: its source file and the page's address"},
};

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
     "next free one. Product, Version and OS default to --product, --version,\n"
     "--os or a torvdb.yaml in the folder; Markdown and HTML titles default to\n"
     "the first heading, else the file name. Title fits 75 characters,\n"
     "Product, Version and OS 40 each. UTF-8 sources are converted to code\n"
     "page 437 (a byte-order mark dropped, CR LF made LF, a character without\n"
     "a form made \"?\" with a warning); other sources are taken as they\n"
     "stand, as is a file whose first line is \"Encoding: cp437\". Files that\n"
     "are not text are skipped. Bodies go into torvdb.dat back to back in\n"
     "ascending number order. Every source is checked before anything is\n"
     "written; a refused or interrupted build leaves the old collection as it\n"
     "was (--keep-going leaves out the refused sources instead, exit status 3).\n",
     kBuildOptions, 1, -1, RunBuild, CollectionBy::kOutOption},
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
     kSampleOptions, 0, 0, RunSample, CollectionBy::kOutOption},
    {"search", "[DIR]", "search titles or bodies the way the program does",
     "Give --title or --content, not both; given again, each keyword must be\n"
     "there. A keyword is taken in the locale's encoding and converted to the\n"
     "collection's code page as a build converts a source (a pasted en dash\n"
     "finds the \"-\" the build stored; a character without a form is refused\n"
     "by name). It may hold any character and be of any length; blanks, tabs\n"
     "and line ends at its ends are dropped, letters a to z match either case\n"
     "and nothing else folds. In a body each run of blanks in the keyword\n"
     "matches any run of blanks, tabs and line ends, so a phrase wrapped\n"
     "across lines is found; titles compare blanks exactly. Prints one line\n"
     "per hit on standard output, in the program's order, in the form\n"
     "--format names:\n"
     "\n"
     "  text  \"Q\" and the number, a tab, the title\n"
     "  tsv   number, title, product, version, os, start, length, tab-separated\n"
     "  json  one JSON object per line (JSON Lines) with the keys number (a\n"
     "        string), title, product, version, os, start and length\n"
     "\n"
     "--lines (with --content) adds under each hit the lines of its body that\n"
     "hold a keyword, at most 3 (--lines=all: every one), numbered from 1 as\n"
     "grep -n numbers them: \"Q4711:45: text\" (tsv: number, line, text; json:\n"
     "the key matches, [{\"line\": 45, \"text\": \"...\"}]). A phrase across\n"
     "lines gives each line it touches.\n"
     "\n"
     "Text is printed in the locale's encoding (JSON: UTF-8), control bytes as\n"
     "\\xNN (JSON escapes them its own way; tsv also writes a backslash as\n"
     "\\\\). When --limit cuts the list, standard error says how many more\n"
     "there were; \"No records matched\" goes there too. The exit status is 0\n"
     "when something matched, 1 when nothing did, 2 on an error.\n",
     kSearchOptions, 0, 1, RunSearch},
    {"list", "[DIR]", "list every article of a collection",
     "Prints every article, in ProductIdx order (the order of a title search),\n"
     "with no limit, in the forms of torvdb search --format.\n",
     kListOptions, 0, 1, RunList},
    {"show", "NUMBER [DIR]", "write an article file to standard output",
     "Writes what the program writes to \"Q\" + NUMBER + \".TXT\": the body with\n"
     "CR LF line ends, then the disclaimer, in the locale's encoding (--cp437:\n"
     "the stored bytes the program writes). On a terminal, control bytes other\n"
     "than tab and line ends show as \\xNN.\n"
     "With --origin, prints instead where the article came from: the path of\n"
     "its source (below the folder it was built from, led by that folder's\n"
     "name) and, on a second line, the address an HTML page gave for itself\n"
     "(<link rel=\"canonical\"> or <base>), when it gave one.\n",
     kShowOptions, 1, 2, RunShow},
    {"add", "SOURCE...", "add articles to a collection, or replace them by number",
     "Each SOURCE is read as build reads it. An article whose number the\n"
     "collection holds already (42 and 042 are the same number) replaces it;\n"
     "the others are added. The new bodies are appended to torvdb.dat; the\n"
     "change is one transaction, so an interrupted add leaves the collection\n"
     "as it was (bytes it appended lie outside every body until a compact).\n",
     kBuildOptions, 1, -1, RunAdd, CollectionBy::kOutOption},
    {"sync", "SOURCE...", "bring a collection in line with its source folders",
     "Reads each SOURCE as build does and changes the collection in one\n"
     "transaction, as add and remove do: sources new to it are added, changed\n"
     "ones replaced, vanished ones (below the folders named) removed. A source\n"
     "is unchanged when its size and modification time are as remembered, or\n"
     "its bytes hash the same; only new and changed sources are read. Sources\n"
     "without a number keep the one they were given. Without a collection in\n"
     "DIR, sync builds one. The last line sums up: added, replaced, removed,\n"
     "unchanged.\n",
     kSyncOptions, 1, -1, RunSync, CollectionBy::kOutOption},
    {"remove", "NUMBER...", "remove articles from a collection by number",
     "Removes every article named, all or none: a number the collection lacks\n"
     "refuses the whole change. The bodies stay in torvdb.dat, outside every\n"
     "article, until torvdb compact drops them.\n",
     kRemoveOptions, 1, -1, RunRemove, CollectionBy::kOutOption},
    {"compact",
     "[DIR]",
     "rewrite the text file without the bodies no article uses",
     "Rewrites DIR's collection (default: the current directory) as build would\n"
     "write its articles, and swaps it in the way build does: an interrupted\n"
     "compact leaves the old collection. It also completes a change to the\n"
     "collection that was cut short.\n",
     {},
     0,
     1,
     RunCompact},
    {"help", "[COMMAND]", "show the help of a command", "", {}, 0, 1, RunHelp, CollectionBy::kNone},
};

int RunHelp(const Invocation& invocation, const Streams& streams) {
  if (invocation.operands.empty()) {
    streams.out << OverviewHelp();
    return kExitOk;
  }
  const Command* command = FindCommand(invocation.operands[0]);
  if (command == nullptr) {
    streams.err << "torvdb: no command \"" << invocation.operands[0]
                << "\" (torvdb --help lists them)\n";
    return kExitUsage;
  }
  streams.out << CommandHelp(*command);
  return kExitOk;
}

constexpr std::string_view kCollectionHelp =
    "directory of the collection (as --out DIR or DIR; default: the current directory)";

std::string UsageLine(const Command& command) {
  std::string line = "Usage: torvdb " + std::string(command.name);
  if (command.collection_by != CollectionBy::kNone) line += " [-C DIR]";
  for (const Option& option : command.options) {
    line += " [--" + std::string(option.name);
    if (option.optional_value) {
      line += "[=" + std::string(option.value_name) + "]";
    } else if (!option.value_name.empty()) {
      line += " " + std::string(option.value_name);
    }
    line += "]";
  }
  if (!command.operands.empty()) line += " " + std::string(command.operands);
  return line + "\n";
}

const Option* FindOption(const Command& command, std::string_view name) {
  for (const Option& option : command.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Hands a -C DIR to the command in the form it names its collection by.
bool PlaceCollection(const Command& command, const std::string& dir, Invocation& invocation,
                     std::string& error) {
  if (command.collection_by == CollectionBy::kOutOption) {
    if (invocation.values.contains("out")) {
      error =
          "the collection is named twice (-C " + dir + ", --out " + invocation.Value("out") + ")";
      return false;
    }
    invocation.values.emplace("out", dir);
    return true;
  }
  if (command.max_operands >= 0 &&
      static_cast<int>(invocation.operands.size()) >= command.max_operands) {
    error = "the collection is named twice (-C " + dir + ", " + invocation.operands.back() + ")";
    return false;
  }
  invocation.operands.push_back(dir);
  return true;
}

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string CommandHelp(const Command& command) {
  std::ostringstream text;
  std::string summary(command.summary);
  if (!summary.empty()) summary[0] = base::UpperCase(summary[0]);
  text << UsageLine(command) << summary << ".\n";
  text << "\nOptions:\n";
  const auto option_line = [&text](std::string left, std::string_view help) {
    left.resize(std::max<std::size_t>(left.size() + 2, 20), ' ');
    text << "  " << left << help << "\n";
  };
  for (const Option& option : command.options) {
    std::string left = "--" + std::string(option.name);
    if (option.optional_value) {
      left += "[=" + std::string(option.value_name) + "]";
    } else if (!option.value_name.empty()) {
      left += " " + std::string(option.value_name);
    }
    option_line(left, option.help);
  }
  if (command.collection_by != CollectionBy::kNone) {
    option_line("-C, --collection DIR", kCollectionHelp);
  }
  option_line("-h, --help", "show this help and exit");
  if (!command.details.empty()) text << "\n" << command.details;
  return text.str();
}

std::string OverviewHelp() {
  std::ostringstream text;
  text << "Usage: torvdb COMMAND [OPTION]... [OPERAND]...\n"
          "Builds, checks and searches a collection: torvdb.mdb and torvdb.dat in\n"
          "one directory.\n"
          "\n"
          "Commands:\n";
  for (const Command& command : kCommands) {
    std::string name(command.name);
    name.resize(std::max<std::size_t>(name.size() + 2, 10), ' ');
    text << "  " << name << command.summary << "\n";
  }
  text << "\n"
          "Options:\n"
          "  -h, --help     show this help and exit\n"
          "  --version      show the version and exit\n"
          "\n"
          "torvdb COMMAND --help (or torvdb help COMMAND) shows the options of a command.\n"
          "Exit status: 0 on success, 1 when the work failed, 2 for a wrong command\n"
          "line (search: 1 when nothing matched, 2 on every error).\n";
  return text.str();
}

std::string VersionText() { return "torvdb (Pelmora) " PELMORA_VERSION "\n"; }

bool ParseArguments(const Command& command, std::span<const std::string> args,
                    Invocation& invocation, std::string& error) {
  bool options_ended = false;
  std::optional<std::string> collection;
  const std::vector<std::string_view> words(args.begin(), args.end());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!options_ended && command.collection_by != CollectionBy::kNone) {
      const base::CollectionOption taken = base::TakeCollectionOption(words, i, collection, error);
      if (taken == base::CollectionOption::kWrong) return false;
      if (taken == base::CollectionOption::kTaken) continue;
    }
    if (options_ended || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      if (!options_ended && arg.size() > 1 && arg[0] == '-' && arg != "-") {
        error = "unknown option \"" + arg + "\"";
        return false;
      }
      invocation.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    const Option* option = FindOption(command, name);
    if (option == nullptr) {
      error = "unknown option \"--" + name + "\"";
      return false;
    }
    if (option->value_name.empty() || (option->optional_value && !has_value)) {
      if (has_value) {
        error = "option --" + name + " takes no value";
        return false;
      }
      invocation.flags.insert(name);
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value (" + std::string(option->value_name) + ")";
        return false;
      }
      value = args[++i];
    }
    if (invocation.values.contains(name) && !option->repeatable) {
      error = "option --" + name + " given twice";
      return false;
    }
    invocation.values.emplace(name, value);
    if (option->repeatable) invocation.repeated[name].push_back(value);
  }
  const int count = static_cast<int>(invocation.operands.size());
  if (count < command.min_operands) {
    error = "missing " + std::string(command.operands);
    return false;
  }
  if (command.max_operands >= 0 && count > command.max_operands) {
    error = "too many operands";
    return false;
  }
  return !collection || PlaceCollection(command, *collection, invocation, error);
}

int UsageError(const Streams& streams, std::string_view command, std::string_view message) {
  streams.err << "torvdb " << command << ": " << message << "\n";
  if (const Command* c = FindCommand(command)) streams.err << UsageLine(*c);
  return kExitUsage;
}

int Main(std::span<const std::string> args, const Streams& streams, int scan_threads) {
  if (args.empty()) {
    streams.err << OverviewHelp();
    return kExitUsage;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    streams.out << OverviewHelp();
    return kExitOk;
  }
  if (args[0] == "--version") {
    streams.out << VersionText();
    return kExitOk;
  }
  if (args[0].size() > 1 && args[0][0] == '-') {
    streams.err << "torvdb: unknown option \"" << args[0]
                << "\" (torvdb --help lists the commands)\n";
    return kExitUsage;
  }
  const Command* command = FindCommand(args[0]);
  if (command == nullptr) {
    streams.err << "torvdb: no command \"" << args[0] << "\" (torvdb --help lists them)\n";
    return kExitUsage;
  }
  const auto rest = args.subspan(1);
  // --help anywhere among the options, but not after "--", where it is an
  // operand.
  const auto options_end = std::find(rest.begin(), rest.end(), "--");
  if (std::find_if(rest.begin(), options_end, [](const std::string& a) {
        return a == "--help" || a == "-h";
      }) != options_end) {
    streams.out << CommandHelp(*command);
    return kExitOk;
  }
  Invocation invocation;
  invocation.scan_threads = scan_threads;
  std::string error;
  if (!ParseArguments(*command, rest, invocation, error)) {
    return UsageError(streams, command->name, error);
  }
  return command->run(invocation, streams);
}

}  // namespace torvdb
