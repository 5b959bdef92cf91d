#include "match_lines.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"
#include "intake/encoding.h"

namespace torvdb {
namespace {

// Counts line ends as a matcher's occurrences come in order.
class LineCounter {
 public:
  explicit LineCounter(std::string_view body) : body_(body) {}
  // The 0-based number of the line that holds byte `at`; cheap when `at`
  // lies a little past the byte asked for before.
  int64_t LineOf(std::size_t at) {
    const auto lf = [this](std::size_t from, std::size_t to) {
      return std::count(body_.begin() + static_cast<std::ptrdiff_t>(from),
                        body_.begin() + static_cast<std::ptrdiff_t>(to), '\n');
    };
    line_ += at >= counted_ ? lf(counted_, at) : -lf(at, counted_);
    counted_ = at;
    return line_;
  }

 private:
  std::string_view body_;
  std::size_t counted_ = 0;
  int64_t line_ = 0;
};

// The first `most` (0: all) lines the occurrences of `matcher` lie on.
void LinesOf(std::string_view body, const search::Matcher& matcher, std::size_t most,
             std::set<int64_t>& lines) {
  LineCounter counter(body);
  std::size_t added = 0;
  int64_t last = -1;
  for (auto o = matcher.FindOccurrence(body); o.found();
       o = matcher.FindOccurrence(body, o.begin + 1)) {
    const int64_t first = std::max(counter.LineOf(o.begin), last + 1);
    const int64_t end_line = counter.LineOf(o.end - 1);
    for (int64_t line = first; line <= end_line; ++line) {
      lines.insert(line);
      last = line;
      if (most != 0 && ++added == most) return;
    }
  }
}

}  // namespace

std::vector<MatchLine> MatchingLines(std::string_view body,
                                     std::span<const search::Matcher> matchers, std::size_t most) {
  // Each matcher's first lines, then the first of them all.
  std::set<int64_t> lines;
  for (const search::Matcher& matcher : matchers) LinesOf(body, matcher, most, lines);
  std::vector<MatchLine> found;
  std::size_t start = 0;
  int64_t at_line = 0;
  for (const int64_t line : lines) {
    if (most != 0 && found.size() == most) break;
    for (; at_line < line; ++at_line) start = body.find('\n', start) + 1;
    const std::size_t end = std::min(body.find('\n', start), body.size());
    found.push_back({line + 1, body.substr(start, end - start)});
  }
  return found;
}

LineWriter::LineWriter(Format format, const std::string& codeset)
    : format_(format), text_(codeset), utf8_(codeset == "UTF-8") {}

std::string LineWriter::Hit(const std::string& record_line, std::string_view name,
                            const std::vector<MatchLine>& lines) {
  std::string out;
  switch (format_) {
    case Format::kText:
      out = record_line + "\n";
      for (const MatchLine& line : lines) {
        // A tab stays, as grep shows it; a CR is escaped as every control.
        out += std::string(name) + ":" + std::to_string(line.number) + ":" +
               Escaped(text_.Convert(line.text), utf8_, true) + "\n";
      }
      return out;
    case Format::kTsv:
      for (const MatchLine& line : lines) {
        out += record_line + "\t" + std::to_string(line.number) + "\t" +
               Escaped(text_.Convert(line.text), utf8_) + "\n";
      }
      return out;
    case Format::kJson: {
      nlohmann::ordered_json matches = nlohmann::ordered_json::array();
      for (const MatchLine& line : lines) {
        matches.push_back({{"line", line.number}, {"text", intake::ConvertCp437ToUtf8(line.text)}});
      }
      // The record's object, its closing brace moved behind the matches.
      const std::string listed =
          matches.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return record_line.substr(0, record_line.size() - 1) + ",\"matches\":" + listed + "}\n";
    }
  }
  return out;
}

}  // namespace torvdb
