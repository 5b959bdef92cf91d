// The command line of `torvdb search`: its keywords and patterns, read
// into the form the scans take, and the values of --lines and --limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "scan/field_filter.h"

namespace torvdb {

// The keywords of one search, in the collection's code page, as the scans
// take them (scan::ToolKeyword).
struct Keywords {
  bool by_title = false;
  std::vector<std::string> all;
  bool any = false;               // --any
  std::vector<std::string> none;  // --not
  bool whole_words = false;       // --word
  scan::RecordFilter filter;      // --product, --version, --os
  bool rank = false;              // --rank
  // Several keywords that must all be there, and nothing more: what the
  // program's own title scan (and its sifting) answers.
  bool Plain() const { return !any && none.empty() && !whole_words && filter.empty() && !rank; }
  // The hits need no more than their numbers and titles (the text form):
  // the title index's rows give those without the records.
  bool titles_only = false;
};

// Reads the keywords of --title or --content; false with `error` set for a
// keyword that is empty or holds a character without a form.
bool ReadKeywords(const Invocation& invocation, Keywords& keywords, std::string& error);

// The lines --lines asks for under each hit: 0 for none, else at most that
// many (kAllLines: every one).
constexpr std::size_t kFewLines = 3;
constexpr std::size_t kAllLines = SIZE_MAX;

bool LinesOption(const Invocation& invocation, std::size_t& lines, std::string& error);

// A --limit value: a whole number of at most 9 digits, 0 meaning none.
bool ParseLimit(std::string_view text, int64_t& limit);

}  // namespace torvdb
