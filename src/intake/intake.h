// The intake's contract: what a source is, what an article drawn from one
// is, the options that read it, and the problems and warnings a source can
// give. Documents in, articles out:
//
// Article source files are the input of `torvdb build`, `add` and `sync`. One
// file is one article, in one of four formats, chosen by the file name's
// extension unless the caller forces one:
//
//   .md .markdown   Markdown with YAML front matter (markdown.h)
//   .html .htm      an HTML page (html/html.h)
//   .1 .3pm .8.gz   a manual page as installed, plain or compressed (man/man.h)
//   anything else   the header format:
//
//   source  := [encoding-line] header* empty-line body
//   header  := name ":" value line-end      (name case-insensitive)
//   name    := "Number" | "Title" | "Product" | "Version" | "OS" | "Encoding"
//   body    := every byte after the first empty line
//
// Each of the five field headers is given exactly once. A value is taken
// without its leading and trailing blanks; a CR before the line end is
// dropped. Number is 1 to 6 digits; the other values must fit the record's
// field (Title 75, the others 40) unless the caller allows cutting them.
//
// The collection holds code page 437 (encoding.h). A source that is valid
// UTF-8 loses a leading byte-order mark, has CR LF turned into LF and is
// converted, fields and body; a character with no form becomes "?" with a
// warning (an error under `strict`). Any other source is read in the
// encoding the options name (SourceOptions::encoding; code page 437 taken
// as it stands), else as windows-1252 with one warning for the file; every
// source under `raw` is taken as it stands. Widths are checked after
// conversion, where each character is one byte.
//
// "Encoding: cp437" as the very first line says the file is code page 437
// already and exact: nothing is converted, no byte-order mark or CR is
// dropped, and each value is every byte after "Name: " (the colon and one
// blank), blanks included. `torvdb export` writes articles whose bytes would
// not survive the UTF-8 round trip that way. "Encoding: utf-8" on any header
// line insists on valid UTF-8.
//
// The parsing is source.h; each format has its own file beneath it
// (markdown.h, html/html.h), the encodings encoding.h, a folder's defaults
// folder_config.h, and the plans of a build and a sync build_plan.h and
// sync_plan.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

inline constexpr std::size_t kTitleWidth = 75;
inline constexpr std::size_t kProductWidth = 40;
inline constexpr std::size_t kVersionWidth = 40;
inline constexpr std::size_t kOsWidth = 40;

// Something wrong (or, for a warning, changed) in a source, located by file
// and 1-based line (0 for the file as a whole). Printed as "path:line: text",
// the path's control bytes and invalid sequences escaped.
struct SourceProblem {
  std::string path;
  int line = 0;
  std::string text;
  char32_t code_point = 0;  // the character without a form a warning is about; 0 for others
  // How often that character stood in the source: one warning (at `line`,
  // its first place) holds them all, so a page full of them costs no more
  // memory than one.
  std::size_t times = 1;

  std::string ToString() const;
  friend bool operator==(const SourceProblem&, const SourceProblem&) = default;
};

enum class SourceFormat { kHeader, kMarkdown, kHtml, kMan };

// Values for sources that name none (--product, --version, --os, or the
// nearest torvdb.yaml), in UTF-8 as the command line gives them.
struct SourceDefaults {
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> os;
};

// A source larger than this is refused before it is read whole.
inline constexpr int64_t kDefaultMaxSourceSize = int64_t{16} << 20;

struct SourceOptions {
  std::optional<SourceFormat> format;  // empty: by the file name
  bool raw = false;                    // keep every byte as it stands
  bool strict = false;                 // a character with no form is an error
  bool truncate = false;               // cut a long field, with a warning
  bool number_from_name = false;       // a missing number from the file name
  // A source that names no number (and takes none from its name) comes back
  // as an article with an empty number, for the caller to number; without
  // it such a source is refused.
  bool unnumbered_ok = false;
  bool no_links = false;      // an HTML or Markdown page's link targets are left out of its text
  bool markdown_raw = false;  // a Markdown page's body kept as typed, not rendered to text
  SourceDefaults defaults;    // product, version and OS where a source names none
  // Taken off the start or the end of every title (then its blanks).
  std::string title_strip;
  int64_t max_source_size = kDefaultMaxSourceSize;
  // What a header-format or Markdown source that is not UTF-8 is written
  // in (as iconv names it); empty: windows-1252, with a warning.
  std::string encoding;
};

// One article as the collection stores it: fields and body in code page 437.
struct Article {
  std::string number;  // the digits as written (or taken from the file name)
  std::string title;
  std::string product;
  std::string version;
  std::string os;
  std::string body;
  int number_line = 0;  // where the number was given, for messages
  int body_line = 0;    // the line the body starts on
  // The page's own address (SourceFields::origin_url), in UTF-8.
  std::string origin_url;
  // Its first heading, where its format has headings (HTML), in code page
  // 437: what tells it apart from pages of its folder with its title.
  std::string heading;

  friend bool operator==(const Article&, const Article&) = default;
};

enum class SourceOutcome {
  kArticle,  // `article` is filled
  // Not a text file, or a page that is no article (a redirect, or no text
  // of its own): one warning says so ("skipped: ...", "passed over: ..."),
  // quoting none of its bytes.
  kSkipped,
  kRefused,  // the problems are in `errors`
};

}  // namespace intake
