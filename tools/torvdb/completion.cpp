#include "completion.h"

#include <set>
#include <string>
#include <vector>

#include "cli.h"

namespace torvdb {
namespace {

constexpr std::string_view kMadeFrom =
    "# Made from torvdb's command table by tools/torvdb/completion.cpp; do not\n"
    "# edit it here (PELMORA_UPDATE_COMPLETION=1 build/bin/torvdb_tests\n"
    "# --gtest_filter='CompletionTest.*' writes it anew).\n";

// The options of `command` as completion offers them: its own, then -C (but
// for help) and -q, -h and --version. Old spellings are not offered.
std::vector<Option> OptionsOf(const Command* command) {
  std::vector<Option> options;
  if (command != nullptr) options.assign(command->options.begin(), command->options.end());
  if (command == nullptr || command->collection_by != CollectionBy::kNone) {
    options.push_back(CommonOptions()[0]);
  }
  options.push_back(CommonOptions()[1]);
  options.push_back({"help", "", "display this help and exit", false, false, 'h'});
  options.push_back({"version", "", "output version information and exit"});
  return options;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

std::string CommandNames() {
  std::vector<std::string> names;
  for (const Command& command : Commands()) names.emplace_back(command.name);
  return Joined(names);
}

// Every option that takes a value, old spellings too, with what follows
// it: the choices, or "@dir", "@file", "" for free text.
struct ValueOption {
  std::string names;  // "-C | --collection"
  std::string values;
  bool optional = false;
};

std::string ValuesOf(const Option& option) {
  if (!option.choices.empty()) return std::string(option.choices);
  switch (option.complete) {
    case Complete::kDirectory:
      return "@dir";
    case Complete::kFile:
      return "@file";
    default:
      return "";
  }
}

// As "COMMAND:OPTION" patterns: an old spelling in the commands that read
// it (build's --format, the input's), first; then each option in any
// command (search's --format, the output's).
std::vector<ValueOption> ValueOptions() {
  std::vector<ValueOption> all;
  std::set<std::string> seen;
  for (const Command& command : Commands()) {
    for (const Renamed& renamed : command.renamed) {
      for (const Option& option : OptionsOf(&command)) {
        if (option.name != renamed.new_name || option.value_name.empty() ||
            renamed.old_name == "version") {
          continue;
        }
        all.push_back({std::string(command.name) + ":--" + std::string(renamed.old_name),
                       ValuesOf(option), option.optional_value});
      }
    }
  }
  const auto add = [&](const Option& option) {
    if (option.value_name.empty() || !seen.insert(std::string(option.name)).second) return;
    std::string names = "*:--" + std::string(option.name);
    if (option.short_name != 0) names = "*:-" + std::string(1, option.short_name) + " | " + names;
    all.push_back({names, ValuesOf(option), option.optional_value});
  };
  for (const Option& option : OptionsOf(nullptr)) add(option);
  for (const Command& command : Commands()) {
    for (const Option& option : OptionsOf(&command)) add(option);
  }
  return all;
}

std::string_view OperandsOf(const Command& command) {
  switch (command.operands_complete) {
    case Complete::kDirectory:
      return "@dir";
    case Complete::kFile:
      return "@file";
    case Complete::kCommand:
      return "@command";
    case Complete::kNothing:
      break;
  }
  return "";
}

constexpr std::string_view kBashBody = R"BASH(
# The word at the cursor and before it, as bash split them: a value given
# as --option=VALUE is three words there ("--option", "=", "VALUE") unless
# COMP_WORDBREAKS lacks "=", and then one. The same with bash-completion
# loaded or not: none of its helpers is used.
_torvdb() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local option="" value="" prefix="" REPLY
    COMPREPLY=()

    # The command: the first word after torvdb that is no option and no
    # option's value.
    local command="" i=1 word
    while ((i < cword)); do
        word=${COMP_WORDS[i]}
        if [[ ${COMP_WORDS[i + 1]} == = ]]; then
            ((i += 3))
            continue
        fi
        if [[ $word == -* ]]; then
            _torvdb_values "$word" "$command"
            [[ $REPLY != @none && $REPLY != @optional* && $word != *=* ]] && ((i++))
            ((i++))
            continue
        fi
        command=$word
        break
    done

    if [[ $cur == = ]]; then
        option=$prev
    elif [[ $prev == = ]] && ((cword >= 2)); then
        option=${COMP_WORDS[cword - 2]} value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix=${cur%%=*}=
    elif [[ $prev == -* ]]; then
        _torvdb_values "$prev" "$command"
        [[ $REPLY != @none && $REPLY != @optional* ]] && option=$prev value=$cur
    fi

    if [[ -n $option ]]; then
        _torvdb_values "$option" "$command"
        REPLY=${REPLY#@optional}
        case $REPLY in
            @none | "") return ;;
            @dir | @file) _torvdb_names "${REPLY#@}" "$value" "$prefix" ;;
            *) mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$REPLY" -- "$value") ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        _torvdb_options "$command"
        mapfile -t COMPREPLY < <(compgen -W "$REPLY" -- "$cur")
        # --option= waits for its value.
        [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_torvdb_commands" -- "$cur")
        return
    fi
    _torvdb_operands "$command"
    case $REPLY in
        @dir | @file) _torvdb_names "${REPLY#@}" "$cur" "" ;;
        @command) mapfile -t COMPREPLY < <(compgen -W "$_torvdb_commands" -- "$cur") ;;
    esac
}

# Directories ("dir") or files and directories ("file") whose names start
# with `2` (as typed: a leading quote and backslashes dropped), one reply
# each however many blanks they hold. Readline then quotes them and puts
# "/" after a directory (-o filenames); behind a --option= the reply keeps
# its prefix and the slash is added here.
_torvdb_names() {
    local typed=$2
    typed=${typed#[\"\']}
    typed=${typed//\\\\/$'\001'}
    typed=${typed//\\/}
    typed=${typed//$'\001'/\\}
    local -a names
    if [[ $1 == dir ]]; then
        mapfile -t names < <(compgen -d -- "$typed")
    else
        mapfile -t names < <(compgen -f -- "$typed")
    fi
    if [[ -n $3 ]]; then
        local name
        for name in "${names[@]}"; do
            [[ -d $name ]] && name+=/
            printf -v name '%q' "$name"
            COMPREPLY+=("$3$name")
        done
        compopt -o nospace 2>/dev/null
    else
        COMPREPLY=("${names[@]}")
        compopt -o filenames 2>/dev/null
    fi
}

complete -F _torvdb torvdb
)BASH";

std::string BashScript() {
  std::string script =
      "# bash completion for torvdb, the collection tool of Pelmora.\n"
      "# Installed as share/bash-completion/completions/torvdb, which\n"
      "# bash-completion loads the first time torvdb is completed; without it,\n"
      "# source this file from ~/.bashrc.\n";
  script += kMadeFrom;
  script += "\n_torvdb_commands='" + CommandNames() + "'\n";
  script +=
      "\n# The options of a command (\"\": those before the command); one that\n"
      "# takes a value ends in \"=\".\n"
      "_torvdb_options() {\n"
      "    case $1 in\n";
  const auto option_words = [](const Command* command) {
    std::vector<std::string> words;
    for (const Option& option : OptionsOf(command)) {
      if (option.short_name != 0) words.push_back("-" + std::string(1, option.short_name));
      std::string name = "--" + std::string(option.name);
      if (!option.value_name.empty() && !option.optional_value) name += "=";
      words.push_back(name);
    }
    return Joined(words);
  };
  for (const Command& command : Commands()) {
    script +=
        "        " + std::string(command.name) + ") REPLY='" + option_words(&command) + "' ;;\n";
  }
  script += "        *) REPLY='" + option_words(nullptr) + "' ;;\n    esac\n}\n";
  script +=
      "\n# What follows option $1 of command $2: the words it takes, @dir, @file\n"
      "# or nothing (free text); @optional before them when it takes them only\n"
      "# as --option=VALUE; @none when it takes no value.\n"
      "_torvdb_values() {\n"
      "    case $2:$1 in\n";
  for (const ValueOption& option : ValueOptions()) {
    script += "        " + option.names + ") REPLY='" + (option.optional ? "@optional" : "") +
              option.values + "' ;;\n";
  }
  script += "        *) REPLY=@none ;;\n    esac\n}\n";
  script +=
      "\n# What a command's operands are: @dir, @file, @command or nothing.\n"
      "_torvdb_operands() {\n"
      "    case $1 in\n";
  for (const Command& command : Commands()) {
    script += "        " + std::string(command.name) + ") REPLY='" +
              std::string(OperandsOf(command)) + "' ;;\n";
  }
  script += "        *) REPLY='' ;;\n    esac\n}\n";
  script += kBashBody;
  return script;
}

// `text` inside single quotes in zsh or fish, and within zsh's [...].
std::string ZshQuoted(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else if (c == '[' || c == ']' || c == ':') {
      quoted += '\\';
      quoted += c;
    } else {
      quoted += c;
    }
  }
  return quoted;
}

std::string ZshAction(const Option& option) {
  if (!option.choices.empty()) return "(" + std::string(option.choices) + ")";
  switch (option.complete) {
    case Complete::kDirectory:
      return "_files -/";
    case Complete::kFile:
      return "_files";
    default:
      return " ";
  }
}

std::string ZshSpec(const Option& option) {
  const std::string help = "[" + ZshQuoted(option.help) + "]";
  std::string value;
  if (!option.value_name.empty()) {
    value = ":" + ZshQuoted(option.value_name) + ":" + ZshAction(option);
  }
  const std::string repeat = option.repeatable ? "*" : "";
  const std::string equals = option.value_name.empty() ? "" : option.optional_value ? "=-" : "=";
  const std::string long_name = "--" + std::string(option.name);
  if (option.short_name != 0) {
    const std::string short_name = "-" + std::string(1, option.short_name);
    const std::string exclusive =
        option.name == "help" ? "(- *)" : "(" + short_name + " " + long_name + ")";
    return "'" + repeat + exclusive + "'{" + short_name + (option.value_name.empty() ? "" : "+") +
           "," + long_name + equals + "}'" + help + value + "'";
  }
  const std::string exclusive = option.name == "version" ? "(- *)" : "";
  return "'" + repeat + exclusive + long_name + equals + help + value + "'";
}

std::string ZshOperands(const Command& command) {
  const std::string name(command.name);
  if (name == "show") return "':number: ' '::directory:_files -/'";
  if (name == "remove") return "'*:number: '";
  switch (command.operands_complete) {
    case Complete::kFile:
      return "'*:source:_files'";
    case Complete::kDirectory:
      return command.max_operands < 0 ? "'*:directory:_files -/'" : "'::directory:_files -/'";
    case Complete::kCommand:
      return "'::command:(" + CommandNames() + ")'";
    case Complete::kNothing:
      break;
  }
  return "";
}

std::string ZshScript() {
  std::string script =
      "#compdef torvdb\n"
      "# zsh completion for torvdb, the collection tool of Pelmora, installed as\n"
      "# share/zsh/vendor-completions/_torvdb.\n";
  script += kMadeFrom;
  script +=
      "\n_torvdb() {\n"
      "  local curcontext=$curcontext state line ret=1\n"
      "  typeset -A opt_args\n"
      "  local -a before=(\n";
  for (const Option& option : OptionsOf(nullptr)) script += "    " + ZshSpec(option) + "\n";
  script +=
      "  )\n"
      "  _arguments -C $before ': :->command' '*:: :->arguments' && ret=0\n"
      "  case $state in\n"
      "    command)\n"
      "      local -a commands=(\n";
  for (const Command& command : Commands()) {
    script += "        '" + std::string(command.name) + ":" + ZshQuoted(command.summary) + "'\n";
  }
  script +=
      "      )\n"
      "      _describe -t commands 'torvdb command' commands && ret=0\n"
      "      ;;\n"
      "    arguments)\n"
      "      curcontext=${curcontext%:*:*}:torvdb-$words[1]:\n"
      "      case $words[1] in\n";
  for (const Command& command : Commands()) {
    script += "        " + std::string(command.name) + ")\n          _arguments -s";
    for (const Option& option : OptionsOf(&command))
      script += " \\\n            " + ZshSpec(option);
    const std::string operands = ZshOperands(command);
    if (!operands.empty()) script += " \\\n            " + operands;
    script += " && ret=0\n          ;;\n";
  }
  script +=
      "      esac\n"
      "      ;;\n"
      "  esac\n"
      "  return ret\n"
      "}\n"
      "\n"
      "_torvdb \"$@\"\n";
  return script;
}

std::string FishQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string FishLine(const std::string& condition, const Option& option) {
  std::string line = "complete -c torvdb -n " + FishQuoted(condition);
  if (option.short_name != 0) line += " -s " + std::string(1, option.short_name);
  line += " -l " + std::string(option.name);
  if (!option.value_name.empty() && !option.optional_value) {
    line += " -x";
    if (!option.choices.empty()) {
      line += " -a " + FishQuoted(option.choices);
    } else if (option.complete == Complete::kDirectory) {
      line += " -a '(__fish_complete_directories (commandline -ct))'";
    } else if (option.complete == Complete::kFile) {
      line = line.substr(0, line.size() - 3) + " -r -F";
    }
  } else if (option.optional_value && !option.choices.empty()) {
    // fish offers a long option's values after "--option=" too.
    line += " -a " + FishQuoted(option.choices);
  }
  return line + " -d " + FishQuoted(option.help) + "\n";
}

std::string FishScript() {
  std::string script =
      "# fish completion for torvdb, the collection tool of Pelmora, installed as\n"
      "# share/fish/vendor_completions.d/torvdb.fish.\n";
  script += kMadeFrom;
  const std::string commands = CommandNames();
  script += "\nset -l commands " + commands + "\n";
  script += "complete -c torvdb -f\n";
  const std::string before = "not __fish_seen_subcommand_from " + commands;
  for (const Command& command : Commands()) {
    script += "complete -c torvdb -n " + FishQuoted(before) + " -a " + std::string(command.name) +
              " -d " + FishQuoted(command.summary) + "\n";
  }
  for (const Option& option : OptionsOf(nullptr)) script += FishLine(before, option);
  for (const Command& command : Commands()) {
    const std::string in = "__fish_seen_subcommand_from " + std::string(command.name);
    script += "\n";
    for (const Option& option : OptionsOf(&command)) script += FishLine(in, option);
    switch (command.operands_complete) {
      case Complete::kFile:
        script += "complete -c torvdb -n " + FishQuoted(in) + " -F\n";
        break;
      case Complete::kDirectory:
        script += "complete -c torvdb -n " + FishQuoted(in) +
                  " -a '(__fish_complete_directories (commandline -ct))'\n";
        break;
      case Complete::kCommand:
        script += "complete -c torvdb -n " + FishQuoted(in) + " -a " + FishQuoted(commands) + "\n";
        break;
      case Complete::kNothing:
        break;
    }
  }
  return script;
}

}  // namespace

std::string CompletionScript(std::string_view shell) {
  if (shell == "bash") return BashScript();
  if (shell == "zsh") return ZshScript();
  if (shell == "fish") return FishScript();
  return "";
}

}  // namespace torvdb
