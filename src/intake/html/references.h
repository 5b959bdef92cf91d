// How a text names the targets of its links, the HTML page's and the
// Markdown page's alike: a mark "[N]" after the word a link's text ends in,
// and at the end the list of targets under a heading, one line each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace intake::html {

// "[N]" for the target numbered `number` (from 1).
std::string ReferenceMark(std::size_t number);

// `text` with `references` (the targets in code page 437, in the order of
// their numbers) listed after it:
//
//   References
//
//   [1] https://example.org/
//
// a blank line before "References" when text came before; `text` as it is
// when there are none.
std::string WithReferences(std::string text, const std::vector<std::string>& references);

}  // namespace intake::html
