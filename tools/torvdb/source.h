// Article source files: the input of `torvdb build`.
//
//   source  := header* empty-line body
//   header  := name ":" value line-end      (name case-insensitive)
//   name    := "Number" | "Title" | "Product" | "Version" | "OS"
//   body    := every byte after the first empty line, as it stands
//
// Each of the five headers is given exactly once. A value is taken without
// its leading and trailing blanks; a CR before the line end is dropped, so
// sources written with CR LF read the same. Number is 1 to 6 digits; the
// other values must fit the record's field (Title 75, the others 40) unless
// the caller allows cutting them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvdb {

inline constexpr std::size_t kTitleWidth = 75;
inline constexpr std::size_t kProductWidth = 40;
inline constexpr std::size_t kVersionWidth = 40;
inline constexpr std::size_t kOsWidth = 40;
inline constexpr std::size_t kMaxNumberDigits = 6;

// Something wrong (or, for a warning, cut) in a source, located by file and
// 1-based line (0 for the file as a whole). Printed as "path:line: text".
struct SourceProblem {
  std::string path;
  int line = 0;
  std::string text;

  std::string ToString() const;
  friend bool operator==(const SourceProblem&, const SourceProblem&) = default;
};

// One parsed article source. The body is not kept: it is `body_length`
// bytes from `body_offset` of the file, read again when the collection is
// written.
struct ArticleSource {
  std::string path;
  std::string number;  // the digits as written
  int number_line = 0;
  std::string title;
  std::string product;
  std::string version;
  std::string os;
  int64_t body_offset = 0;
  int64_t body_length = 0;
  int body_line = 0;  // the line the body starts on
};

// The value of a Number header: 1 to 6 digits "0" to "9".
bool IsArticleNumber(std::string_view number);

// Parses the source file `path` of `file_size` bytes from `head`, its first
// bytes: at least up to the first empty line, or the whole file. The body is
// not looked at, so a huge file needs only its head read. Returns true with
// `source` filled when the file is acceptable; otherwise false, with every
// problem found appended to `errors`. With `truncate`, a value longer than
// its field is cut to the width and a warning appended to `warnings` instead.
bool ParseSource(std::string_view path, std::string_view head, int64_t file_size, bool truncate,
                 ArticleSource& source, std::vector<SourceProblem>& errors,
                 std::vector<SourceProblem>& warnings);

// The length of the head ParseSource needs: up to and including the first
// empty line of `bytes`, or npos when `bytes` holds none.
std::size_t HeadLength(std::string_view bytes);

// The text of an article source with these fields and body, as `torvdb
// build` reads it back unchanged (values are written as given).
std::string FormatSource(std::string_view number, std::string_view title, std::string_view product,
                         std::string_view version, std::string_view os, std::string_view body);

}  // namespace torvdb
