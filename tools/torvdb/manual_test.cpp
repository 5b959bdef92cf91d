// torvdb(1) against the command table: the manual lists each command, and
// under each exactly the options the table gives it (add and sync "take the
// options of build" and list what they add); the common options, the old
// spellings and the environment are where the manual says they are.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using Names = std::set<std::string>;

// The long option names a troff line names ("\-\-input\-format" is
// "input-format").
Names OptionsIn(const std::string& line) {
  static const std::regex kOption(R"(\\-\\-((?:[a-z0-9]|\\-)+))");
  Names names;
  for (std::sregex_iterator it(line.begin(), line.end(), kOption), end; it != end; ++it) {
    names.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
  }
  return names;
}

struct Manual {
  std::map<std::string, Names> commands;  // COMMANDS: the options under each
  std::map<std::string, std::string> sections;
};

Manual ReadManual() {
  Manual manual;
  std::istringstream in(
      torvdb_testing::ReadBytes(std::string(PELMORA_SOURCE_DIR) + "/man/torvdb.1"));
  std::string section;
  std::string command;
  std::string previous;
  std::string inherit;
  for (std::string line; std::getline(in, line); previous = line) {
    if (line.starts_with(".SH ")) {
      section = line.substr(4);
      command.clear();
    }
    manual.sections[section] += line + "\n";
    if (section != "COMMANDS") continue;
    const bool item = previous == ".TP" || previous == ".TQ";
    if (item && line.starts_with(".B ")) {
      const std::string name = line.substr(3, line.find(' ', 3) - 3);
      if (FindCommand(name) != nullptr) {
        command = name;
        // The options its synopsis names count as listed (list --format).
        manual.commands[command] = OptionsIn(line);
        continue;
      }
    }
    if (command.empty()) continue;
    if (item && (line.starts_with(".B \\-") || line.starts_with(".BI \\-") ||
                 line.starts_with(".BR \\-"))) {
      const Names names = OptionsIn(line.substr(0, line.find(' ', line.find("\\-"))));
      manual.commands[command].insert(names.begin(), names.end());
    }
    if (previous == "Takes the options of" && line == ".BR build .") inherit = command;
    if (previous == "Takes the options of" && line == ".BR build ,") inherit = command;
    if (!inherit.empty() && inherit == command && manual.commands.contains("build") &&
        command != "build") {
      const Names& build = manual.commands["build"];
      manual.commands[command].insert(build.begin(), build.end());
    }
  }
  return manual;
}

TEST(ManualTest, ListsExactlyTheOptionsOfTheCommandTable) {
  const Manual manual = ReadManual();
  Names commands;
  for (const Command& command : Commands()) {
    const std::string name(command.name);
    commands.insert(name);
    Names table;
    for (const Option& option : command.options) table.insert(std::string(option.name));
    ASSERT_TRUE(manual.commands.contains(name)) << name << " is not in torvdb(1)";
    EXPECT_EQ(manual.commands.at(name), table) << name;
  }
  for (const auto& [name, options] : manual.commands) EXPECT_TRUE(commands.contains(name)) << name;

  Names common = {"help", "version"};
  for (const Option& option : CommonOptions()) common.insert(std::string(option.name));
  const std::string& options = manual.sections.at("OPTIONS");
  const std::string listed = options.substr(0, options.find(".SS \"Renamed options\""));
  Names in_options;
  std::istringstream lines(listed);
  for (std::string line, previous; std::getline(lines, line); previous = line) {
    if (previous == ".TP") {
      const Names names = OptionsIn(line);
      in_options.insert(names.begin(), names.end());
    }
  }
  EXPECT_EQ(in_options, common);

  // Each old spelling is told of under "Renamed options", with its new name.
  const std::string renamed = options.substr(listed.size());
  for (const Command& command : Commands()) {
    for (const Renamed& r : command.renamed) {
      const std::string old_name =
          "\\-\\-" + std::regex_replace(std::string(r.old_name), std::regex("-"), "\\-");
      const std::string new_name =
          "\\-\\-" + std::regex_replace(std::string(r.new_name), std::regex("-"), "\\-");
      EXPECT_NE(renamed.find(old_name), std::string::npos) << r.old_name;
      EXPECT_NE(renamed.find(new_name), std::string::npos) << r.new_name;
    }
  }
  const std::string& environment = manual.sections.at("ENVIRONMENT");
  for (const char* variable : {"PELMORA_COLLECTION", "PELMORA_THREADS", "TMPDIR",
                               "TORVISAM_SORT_MEMORY", "LC_ALL", "LANG"}) {
    EXPECT_NE(environment.find(variable), std::string::npos) << variable;
  }
}

}  // namespace
}  // namespace torvdb
