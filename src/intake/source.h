// Parsing an article source file (the formats and rules are intake.h):
// the header format here, Markdown and HTML beneath (markdown.h,
// html/html.h), and the writing of a header-format source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"

namespace intake {

// The format a file name's extension names (case-insensitive).
SourceFormat FormatFromName(std::string_view path);

// "header", "markdown" or "html" (as --format takes them); false for
// anything else.
bool ParseFormatName(std::string_view name, SourceFormat& format);

// Parses the source file `path` whose bytes are `bytes`: a pure function of
// the name, the bytes and `options`. Every problem found is appended to
// `errors`; conversions and cuts to `warnings`. Messages that quote the
// source escape control bytes and invalid sequences.
SourceOutcome ParseArticle(std::string_view path, std::string_view bytes,
                           const SourceOptions& options, Article& article,
                           std::vector<SourceProblem>& errors,
                           std::vector<SourceProblem>& warnings);

// What a large header-format source needs read of it: its first bytes, up to
// and including the first empty line. For `torvdb build`, which reads a body
// that needs no conversion only when it writes it.
//
// When `head` holds the whole header block of a file of `file_size` bytes
// whose body needs no conversion (the caller has checked: `raw`, or no byte
// above 127 and no CR LF in the file), parses the headers as ParseArticle
// does and sets `body_offset` to where the body starts; the article's body
// stays empty. Returns the same outcomes as ParseArticle.
SourceOutcome ParseHeaderOnly(std::string_view path, std::string_view head,
                              const SourceOptions& options, Article& article, int64_t& body_offset,
                              std::vector<SourceProblem>& errors,
                              std::vector<SourceProblem>& warnings);

// The problem text of a source of `size` bytes, past `limit`.
std::string SizeLimitText(int64_t size, int64_t limit);

// The article number in a file name for --number-from-name: the name without
// its directory and extension must be letters, "-" or "_" and then 1 to 6
// digits, which are the number with leading zeros dropped ("KB004711.html"
// -> "4711", "Q-12.md" -> "12", "0000.txt" -> "0"). Empty for any other name
// ("app-v2.html", "python3.11-notes.html"), which ParseArticle refuses when
// it holds a digit.
std::string NumberFromName(std::string_view path);

// The text of a header-format source with these fields and body, as
// ParseArticle reads it back: the bytes as given, with no Encoding line (so
// UTF-8 text stays UTF-8, and is converted when read).
std::string FormatSource(std::string_view number, std::string_view title, std::string_view product,
                         std::string_view version, std::string_view os, std::string_view body);

// The same with "Encoding: cp437" first: the exact form, for fields and a
// body in code page 437 that must come back byte for byte. Fails (returns
// nullopt) for a value with a line feed, which no header can hold.
std::optional<std::string> FormatExactSource(const Article& article);

}  // namespace intake
