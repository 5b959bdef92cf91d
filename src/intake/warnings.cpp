#include "intake/warnings.h"

#include <set>
#include <unordered_map>

#include "base/text.h"
#include "intake/encoding.h"

namespace intake {
namespace {

// All the warnings about one character.
struct CharacterTally {
  std::size_t times = 0;
  std::set<std::string_view> files;
  const SourceProblem* first = nullptr;
  const std::string* last_file = nullptr;  // a source's warnings come together
};

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return GroupedNumber(count) + " " + std::string(count == 1 ? one : many);
}

std::string SummedLine(char32_t code_point, const CharacterTally& tally) {
  const std::string place = tally.first->line == 0 ? Printable(tally.first->path)
                                                   : Printable(tally.first->path) + ":" +
                                                         std::to_string(tally.first->line);
  std::string line = CodePointName(code_point) + " '" + Printable(base::EncodeUtf8(code_point)) +
                     "' has no form: ";
  return line + Plural(tally.times, "time", "times") + " in " +
         Plural(tally.files.size(), "file", "files") + ", first at " + place;
}

}  // namespace

bool ParseWarningDetail(std::string_view value, WarningDetail& detail, std::string& error) {
  if (value == "summed") {
    detail = WarningDetail::kSummed;
  } else if (value == "all") {
    detail = WarningDetail::kAll;
  } else {
    error = "--warnings is summed or all, not \"" + Printable(value) + "\"";
    return false;
  }
  return true;
}

void ReportWarnings(const std::vector<SourceProblem>& warnings, WarningDetail detail,
                    std::string_view prefix, std::ostream& err) {
  std::unordered_map<char32_t, CharacterTally> tallies;
  if (detail == WarningDetail::kSummed) {
    for (const SourceProblem& warning : warnings) {
      if (warning.code_point == 0) continue;
      CharacterTally& tally = tallies[warning.code_point];
      tally.times += warning.times;
      if (tally.last_file == nullptr || *tally.last_file != warning.path) {
        tally.files.insert(warning.path);
        tally.last_file = &warning.path;
      }
      if (tally.first == nullptr) tally.first = &warning;
    }
  }
  // Written in batches: the error stream flushes after each write, and
  // --warnings all can mean a million lines.
  std::string batch;
  const auto line = [&](const std::string& text) {
    batch.append(prefix).append("warning: ").append(text).append("\n");
    if (batch.size() < 65536) return;
    err << batch;
    batch.clear();
  };
  for (const SourceProblem& warning : warnings) {
    const auto tally = tallies.find(warning.code_point);
    if (tally == tallies.end() || tally->second.times == 1) {
      line(warning.ToString());
    } else if (tally->second.first == &warning) {
      line(SummedLine(warning.code_point, tally->second));
    }
  }
  err << batch;
}

std::size_t WarningCount(const std::vector<SourceProblem>& warnings) {
  std::size_t count = 0;
  for (const SourceProblem& warning : warnings) count += warning.times;
  return count;
}

std::string GroupedNumber(std::size_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace intake
