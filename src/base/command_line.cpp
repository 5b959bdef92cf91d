#include "base/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>

#include "base/standard_output.h"
#include "pelmora_version.h"

namespace base {
namespace {

constexpr std::size_t kHelpWidth = 79;
// Option labels wider than this put their help on the next line.
constexpr std::size_t kWidestLabel = 26;
// getopt_long's code for an option without a short name: past every char.
constexpr int kLongOnlyBase = 0x100;

constexpr OptionSpec kHelpOption{'h', "help", "", "display this help and exit"};
constexpr OptionSpec kVersionOption{0, "version", "", "output version information and exit"};

std::vector<OptionSpec> AllOptions(const ProgramSpec& program) {
  std::vector<OptionSpec> options = program.options;
  options.push_back(kHelpOption);
  if (program.takes_version) options.push_back(kVersionOption);
  return options;
}

std::string NameOf(const OptionSpec& option) {
  if (!option.long_name.empty()) return std::string(option.long_name);
  return std::string(1, option.short_name);
}

int CodeOf(const std::vector<OptionSpec>& options, std::size_t index) {
  const char short_name = options[index].short_name;
  return short_name != 0 ? static_cast<unsigned char>(short_name)
                         : kLongOnlyBase + static_cast<int>(index);
}

const OptionSpec* OptionWithCode(const std::vector<OptionSpec>& options, int code) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (CodeOf(options, i) == code) return &options[i];
  }
  return nullptr;
}

// What is wrong with `word`, a long option getopt_long refused with no
// option named: none starts so, or several do.
std::string LongOptionError(const std::vector<OptionSpec>& options, std::string_view word) {
  const std::string_view name = word.substr(2, word.find('=') - 2);
  std::string candidates;
  int count = 0;
  for (const OptionSpec& option : options) {
    if (!option.long_name.empty() && option.long_name.starts_with(name)) {
      candidates += " '--" + std::string(option.long_name) + "'";
      ++count;
    }
  }
  if (count > 1) {
    return "option '--" + std::string(name) + "' is ambiguous; possibilities:" + candidates;
  }
  return "unrecognized option '" + std::string(word) + "'";
}

std::string Label(const OptionSpec& option) {
  std::string label = option.short_name != 0 ? std::string("-") + option.short_name : "  ";
  if (!option.long_name.empty()) {
    label += option.short_name != 0 ? ", --" : "  --";
    label += option.long_name;
    if (!option.value_name.empty()) {
      label += option.value_optional ? "[=" + std::string(option.value_name) + "]"
                                     : "=" + std::string(option.value_name);
    }
  } else if (!option.value_name.empty()) {
    label += " " + std::string(option.value_name);
  }
  return label;
}

// `text` in lines that start at column `indent` and end by kHelpWidth,
// broken at blanks; the first line's indent is already written.
void AppendWrapped(std::string& out, std::string_view text, std::size_t indent) {
  const std::size_t width = kHelpWidth > indent + 20 ? kHelpWidth - indent : 20;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.size();
    if (end > width) {
      end = text.rfind(' ', width);
      if (end == std::string_view::npos || end == 0) end = std::min(text.find(' '), text.size());
    }
    if (!first) out.append(indent, ' ');
    out.append(text.substr(0, end));
    out += '\n';
    first = false;
    text.remove_prefix(end);
    while (text.starts_with(' ')) text.remove_prefix(1);
  }
  if (first) out += '\n';
}

}  // namespace

bool ParsedCommandLine::Has(std::string_view name) const {
  return std::any_of(given.begin(), given.end(), [name](const auto& g) { return g.first == name; });
}

std::optional<std::string> ParsedCommandLine::Last(std::string_view name) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

std::vector<std::string> ParsedCommandLine::All(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : given) {
    if (option == name && value) values.push_back(*value);
  }
  return values;
}

ParsedCommandLine ParseCommandLine(const ProgramSpec& program, std::span<const std::string> args) {
  const std::vector<OptionSpec> options = AllOptions(program);
  // "+": no operand moves ahead of an option, the options end at the first
  // operand; ":": getopt_long prints nothing and tells a missing value apart.
  std::string short_options = program.stop_at_first_operand ? "+:" : ":";
  // getopt_long takes NUL-ended names; a caller's views need not be.
  std::vector<std::string> names;
  names.reserve(options.size());
  std::vector<struct option> long_options;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const OptionSpec& o = options[i];
    const int has_arg = o.value_name.empty() ? no_argument
                        : o.value_optional   ? optional_argument
                                             : required_argument;
    if (o.short_name != 0) {
      short_options += o.short_name;
      if (has_arg == required_argument) short_options += ':';
    }
    if (!o.long_name.empty()) {
      names.emplace_back(o.long_name);
      long_options.push_back({names.back().c_str(), has_arg, nullptr, CodeOf(options, i)});
    }
  }
  long_options.push_back({nullptr, 0, nullptr, 0});

  // getopt_long may reorder argv: it gets copies.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.emplace_back(program.name);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  ParsedCommandLine parsed;
  optind = 0;  // start afresh, whatever a parse before left
  opterr = 0;
  for (;;) {
    const int code =
        getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
    if (code == -1) break;
    // The word that held the option: getopt_long is past it by now.
    const std::string_view word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (code == '?' || code == ':') {
      const OptionSpec* option = OptionWithCode(options, optopt);
      const bool long_form = word.starts_with("--");
      if (code == ':' && option != nullptr) {
        parsed.error =
            long_form ? "option '--" + std::string(option->long_name) + "' requires an argument (" +
                            std::string(option->value_name) + ")"
                      : std::string("option requires an argument -- '") + option->short_name + "'";
      } else if (option != nullptr && long_form) {
        parsed.error =
            "option '--" + std::string(option->long_name) + "' doesn't allow an argument";
      } else if (optopt != 0) {
        parsed.error = std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
      } else {
        parsed.error = LongOptionError(options, word);
      }
      parsed.outcome = ParsedCommandLine::Outcome::kWrong;
      return parsed;
    }
    const OptionSpec* option = OptionWithCode(options, code);
    if (option == nullptr) continue;
    // -h/--help and --version come after the program's own (AllOptions).
    const std::size_t index = static_cast<std::size_t>(option - options.data());
    // As in GNU programs, the first of them is answered at once: what
    // follows is not looked at.
    if (index == program.options.size()) {
      parsed.outcome = ParsedCommandLine::Outcome::kHelp;
      return parsed;
    }
    if (index == program.options.size() + 1) {
      parsed.outcome = ParsedCommandLine::Outcome::kVersion;
      return parsed;
    }
    parsed.given.emplace_back(
        NameOf(*option), optarg != nullptr ? std::optional<std::string>(optarg) : std::nullopt);
  }
  for (int i = optind; i < argc; ++i) parsed.operands.emplace_back(argv[i]);
  return parsed;
}

ParsedCommandLine ParseCommandLine(const ProgramSpec& program, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(program, args);
}

std::string HelpText(const ProgramSpec& program) {
  std::string text;
  const std::string name(program.name);
  bool first = true;
  for (std::string_view usage : program.usage) {
    text += (first ? "Usage: " : "  or:  ") + name + " " + std::string(usage) + "\n";
    first = false;
  }
  if (first) text += "Usage: " + name + "\n";
  text += program.summary;

  const std::vector<OptionSpec> options = AllOptions(program);
  std::size_t column = 0;
  for (const OptionSpec& option : options) {
    if (option.hidden) continue;
    const std::size_t width = Label(option).size();
    if (width <= kWidestLabel) column = std::max(column, width);
  }
  column += 4;  // two blanks before the label, two after
  text += "\nOptions:\n";
  for (const OptionSpec& option : options) {
    if (option.hidden) continue;
    const std::string label = "  " + Label(option);
    text += label;
    if (label.size() + 2 > column) {
      text += "\n";
      text.append(column, ' ');
    } else {
      text.append(column - label.size(), ' ');
    }
    AppendWrapped(text, option.help, column);
  }
  if (!program.details.empty()) {
    text += "\n";
    text += program.details;
  }
  return text;
}

std::string VersionText(std::string_view program) {
  return std::string(program) + " (Pelmora) " + std::string(pelmora_build::kVersion) + "\n" +
         std::string(pelmora_build::kWarrantyLine) + "\n";
}

std::string UsageErrorText(std::string_view program, std::string_view error) {
  const std::string name(program);
  return name + ": " + std::string(error) + "\nTry '" + name + " --help' for more information.\n";
}

std::optional<int> AnswerCommandLine(const ProgramSpec& program, const ParsedCommandLine& parsed) {
  std::string text;
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::kRun:
      return std::nullopt;
    case ParsedCommandLine::Outcome::kWrong:
      text = UsageErrorText(program.name, parsed.error);
      std::fwrite(text.data(), 1, text.size(), stderr);
      return 2;
    case ParsedCommandLine::Outcome::kHelp:
      text = HelpText(program);
      break;
    case ParsedCommandLine::Outcome::kVersion:
      text = VersionText(program.name);
      break;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  return FinishStandardOutput(program.name);
}

}  // namespace base
