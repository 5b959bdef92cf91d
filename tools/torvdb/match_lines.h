// The lines of an article's body that hold a keyword, for `torvdb search
// --lines`: numbered from 1 as grep -n numbers them (a line ends at each LF;
// the bytes after the last LF are one more line). An occurrence of a phrase
// that runs across line ends gives each line it touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"
#include "scan/matcher.h"
#include "store/record.h"

namespace torvdb {

struct MatchLine {
  int64_t number = 0;     // 1-based
  std::string_view text;  // without its LF
  bool context = false;   // a line around a matching one (--context)
  friend bool operator==(const MatchLine&, const MatchLine&) = default;
};

// The lines of `body` that an occurrence of any of `matchers` lies on (with
// `whole_words`, an occurrence that is a whole word: scan/word_bounds.h),
// in order, each once; at most `most` of them (0: every one).
std::vector<MatchLine> MatchingLines(std::string_view body, std::span<const scan::Matcher> matchers,
                                     std::size_t most, bool whole_words = false);

// `matching` (MatchingLines of `body`) with up to `context` lines before
// and after each, in order, each once: those that match none are marked
// context.
std::vector<MatchLine> WithContext(std::string_view body, const std::vector<MatchLine>& matching,
                                   std::size_t context);

// A hit with its matching lines, in the forms of --format:
//   text  the hit's line, then NAME:LINE:TEXT for each ("Q4711:45:text"),
//         the form grep -n, compilers and editors' quickfix lists use (a
//         context line: NAME-LINE-TEXT, "Q4711-44-text"; "--" between
//         lines that do not follow on, as grep -C)
//   tsv   one row per matching line: the hit's seven fields, the line's
//         number and its text (with context lines: then "match" or
//         "context")
//   json  the hit's object with the key matches: [{"line": 45, "text": ...}]
//         (a context line with "context": true)
// Text and tsv are in the locale's encoding, escaped as Escaped escapes (a
// tab stays a tab in text), JSON in UTF-8.
class LineWriter {
 public:
  // `context`: the lines carry context lines (WithContext).
  LineWriter(Format format, const std::string& codeset, bool context = false);

  // `record_line`: RecordWriter::Line of the hit in the same format;
  // `name`: what names the hit's lines in text ("Q4711", or its source's
  // path), escaped already. Returns what to write, line ends included.
  std::string Hit(const std::string& record_line, std::string_view name,
                  const std::vector<MatchLine>& lines);

 private:
  Format format_;
  Cp437Converter text_;
  bool utf8_;
  bool context_;
};

}  // namespace torvdb
