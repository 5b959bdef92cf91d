// The article file: the bytes that viewing, write-out and `torvdb show` make
// of an article, and the reads they are made from, apart from any screen.
//
//   article file := line* Disclaimer
//   line         := piece CR LF      ; the body cut at each LF; the piece after
//                                    ; the last LF is a line too, even empty
//
// Every other byte of the body (CR, zero bytes of a short read) is written as
// it stands, and no line is folded.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/record.h"
#include "store/text_file.h"

namespace search {

// Carriage return and line feed, the line end of article files.
inline std::string CrLf = "\r\n";

// The fixed lines the disclaimer is built from, up to the end marker "eof".
extern const std::array<std::string_view, 16> DisclaimerLines;
// Every line of DisclaimerLines with CrLf after it, backquotes turned into
// double quotes. Built by BuildDisclaimer at start-up.
inline std::string Disclaimer;

// Builds Disclaimer from DisclaimerLines and CrLf (again, when called again).
void BuildDisclaimer();

// The name of the article file of `record`: "Q" + Trim(NUM) + ".TXT", "Q.TXT"
// for a NUM of blanks. Fails with kBadFileName when Trim(NUM) holds anything
// but digits (a name is never made from other bytes).
base::Status ArticleFileName(const store::ArticleRecord& record, std::string& name);

// Reads the body of `record` from `text`: LENGTH bytes at START, whole however
// long; what lies past the end of the file reads as zero bytes. Fails with
// kBadRecordNumber for START below 1 or a negative LENGTH, or the read's error.
base::Status ReadBody(store::TextFile& text, const store::ArticleRecord& record, std::string& body);

// The bytes of the article file for `body`: each piece of the body up to a
// line feed, and the piece after the last one, followed by CrLf; then
// Disclaimer (built first if start-up has not). The same bytes the export
// writes, for tools that print an article.
std::string ArticleFileBytes(std::string_view body);

}  // namespace search
