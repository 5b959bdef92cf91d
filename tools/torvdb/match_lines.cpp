#include "match_lines.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"
#include "intake/encoding.h"
#include "scan/word_bounds.h"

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
void LinesOf(std::string_view body, const scan::Matcher& matcher, std::size_t most,
             bool whole_words, std::set<int64_t>& lines) {
  LineCounter counter(body);
  std::size_t added = 0;
  int64_t last = -1;
  for (auto o = scan::FindWord(matcher, body, whole_words); o.found();
       o = scan::FindWord(matcher, body, whole_words, o.begin + 1)) {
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

std::vector<MatchLine> MatchingLines(std::string_view body, std::span<const scan::Matcher> matchers,
                                     std::size_t most, bool whole_words) {
  // Each matcher's first lines, then the first of them all.
  std::set<int64_t> lines;
  for (const scan::Matcher& matcher : matchers) LinesOf(body, matcher, most, whole_words, lines);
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

std::vector<MatchLine> WithContext(std::string_view body, const std::vector<MatchLine>& matching,
                                   std::size_t context) {
  if (context == 0 || matching.empty()) return matching;
  std::vector<MatchLine> lines;
  // Lines are found walking the body forward once, from the first one
  // needed; `start` is where line `at` (1-based) begins.
  std::size_t start = 0;
  int64_t at = 1;
  const auto line_at = [&](int64_t number) {
    for (; at < number; ++at) start = body.find('\n', start) + 1;
    const std::size_t end = std::min(body.find('\n', start), body.size());
    return body.substr(start, end - start);
  };
  // The body's last line: after its last LF (an empty one when it ends in
  // LF, as grep counts them not: no line after the final LF).
  const int64_t last_line = static_cast<int64_t>(std::count(body.begin(), body.end(), '\n')) +
                            (body.empty() || body.back() != '\n' ? 1 : 0);
  const auto wide = static_cast<int64_t>(std::min<std::size_t>(context, INT32_MAX));
  int64_t shown = 0;  // the last line put out
  for (std::size_t i = 0; i < matching.size(); ++i) {
    const int64_t number = matching[i].number;
    for (int64_t before = std::max(shown + 1, number - wide); before < number; ++before) {
      lines.push_back({before, line_at(before), true});
    }
    if (number > shown) {
      lines.push_back({number, line_at(number), false});
      shown = number;
    }
    const int64_t next = i + 1 < matching.size() ? matching[i + 1].number : INT64_MAX;
    for (int64_t after = shown + 1; after <= std::min(number + wide, last_line) && after < next;
         ++after) {
      lines.push_back({after, line_at(after), true});
      shown = after;
    }
  }
  return lines;
}

LineWriter::LineWriter(Format format, const std::string& codeset, bool context)
    : format_(format), text_(codeset), utf8_(codeset == "UTF-8"), context_(context) {}

std::string LineWriter::Hit(const std::string& record_line, std::string_view name,
                            const std::vector<MatchLine>& lines) {
  std::string out;
  switch (format_) {
    case Format::kText: {
      out = record_line + "\n";
      int64_t previous = 0;
      for (const MatchLine& line : lines) {
        // Groups apart, as grep -C parts them.
        if (context_ && previous != 0 && line.number != previous + 1) out += "--\n";
        previous = line.number;
        const char mark = line.context ? '-' : ':';
        // A tab stays, as grep shows it; a CR is escaped as every control.
        out += std::string(name) + mark + std::to_string(line.number) + mark +
               Escaped(text_.Convert(line.text), utf8_, true) + "\n";
      }
      return out;
    }
    case Format::kTsv:
      for (const MatchLine& line : lines) {
        out += record_line + "\t" + std::to_string(line.number) + "\t" +
               Escaped(text_.Convert(line.text), utf8_) +
               (context_ ? (line.context ? "\tcontext" : "\tmatch") : "") + "\n";
      }
      return out;
    case Format::kJson: {
      nlohmann::ordered_json matches = nlohmann::ordered_json::array();
      for (const MatchLine& line : lines) {
        nlohmann::ordered_json entry = {{"line", line.number},
                                        {"text", intake::ConvertCp437ToUtf8(line.text)}};
        if (line.context) entry["context"] = true;
        matches.push_back(std::move(entry));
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
