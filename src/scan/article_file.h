// The article file: what viewing, write-out and `torvdb show` make of one
// article. Its name is "Q" + number + ".TXT"; its bytes are the body with
// every line ended in CR LF, then the disclaimer:
//
//   article file := line* Disclaimer
//   line         := piece CR LF      ; the body cut at each LF; the piece after
//                                    ; the last LF is a line too, even empty
//
// Every other byte of the body (CR, zero bytes of a short read) is written as
// it stands, and no line is folded. The body is copied from the text file in
// pieces, so a file takes little memory however long its body says it is.
// Nothing here writes a file or touches the screen: the bytes go to a sink.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/record.h"
#include "store/text_file.h"

namespace scan {

// Carriage return and line feed, the line end of article files.
inline constexpr std::string_view CrLf = "\r\n";

// The fixed lines the disclaimer is built from, up to the end marker "eof".
inline constexpr std::array<std::string_view, 16> DisclaimerLines = {
    "=============================================================================",
    "",
    "THE ARTICLES IN THIS COLLECTION ARE SUPPLIED `AS THEY STAND`,",
    "FOR INFORMATION ONLY, WITH NO PROMISE OF ANY KIND THAT THEY",
    "ARE CORRECT, COMPLETE, CURRENT OR SUITED TO ANY PURPOSE.",
    "FOLLOWING THE ADVICE IN AN ARTICLE IS AT YOUR OWN RISK. TEST",
    "EVERY CHANGE ON A SPARE SYSTEM AND KEEP A BACKUP OF YOUR DATA",
    "BEFORE YOU TRY IT WHERE IT MATTERS. THE PUBLISHERS AND THE",
    "AUTHORS OF THE ARTICLES ACCEPT NO LIABILITY FOR ANY LOSS OR",
    "DAMAGE THAT COMES FROM THEIR USE, WHETHER DIRECT OR INDIRECT,",
    "INCLUDING LOST DATA, LOST TIME OR LOST INCOME, EVEN WHEN THEY",
    "WERE TOLD THAT SUCH DAMAGE WAS POSSIBLE. WHERE THE LAW DOES",
    "NOT ALLOW THIS LIMIT, IT APPLIES AS FAR AS THE LAW ALLOWS.",
    "",
    "Article data (c) 2026 its publishers.",
    "eof",
};

namespace internal {

// The lines of DisclaimerLines before "eof", each with CrLf after it.
constexpr std::size_t DisclaimerSize() {
  std::size_t size = 0;
  for (std::string_view line : DisclaimerLines) {
    if (line == "eof") break;
    size += line.size() + CrLf.size();
  }
  return size;
}

// Every line of DisclaimerLines with CrLf after it, backquotes turned into
// double quotes: the disclaimer, built once by the compiler.
constexpr std::array<char, DisclaimerSize()> BuildDisclaimer() {
  std::array<char, DisclaimerSize()> text{};
  std::size_t at = 0;
  for (std::string_view line : DisclaimerLines) {
    if (line == "eof") break;
    for (char c : line) text[at++] = c == '`' ? '"' : c;
    for (char c : CrLf) text[at++] = c;
  }
  return text;
}

inline constexpr std::array<char, DisclaimerSize()> kDisclaimerText = BuildDisclaimer();

}  // namespace internal

// The text every article file ends with: every line of DisclaimerLines with
// CrLf after it, backquotes turned into double quotes. A constant, so no
// caller depends on start-up having built it.
inline constexpr std::string_view Disclaimer(internal::kDisclaimerText.data(),
                                             internal::kDisclaimerText.size());

// The name of the article file of `record`: "Q" + Trim(NUM) + ".TXT", "Q.TXT"
// for a NUM of blanks. Fails with kBadFileName when Trim(NUM) holds anything
// but digits (a name is never made from other bytes).
base::Status ArticleFileName(const store::ArticleRecord& record, std::string& name);

// Takes the next bytes of an article file; a failed status stops the writing
// and is its result.
using ArticleSink = std::function<base::Status(std::string_view bytes)>;

// The most bytes WriteArticleFile reads from the text file at once.
inline constexpr std::size_t kArticlePiece = 64 * 1024;

// Sends the article file of `record` to `sink`: LENGTH bytes of `text` at
// START, read kArticlePiece at a time (what lies past the end of the file
// reads as zero bytes), each LF turned into CrLf, a CrLf after the last piece,
// then Disclaimer. Each call of `sink` gets
// at most 2 * kArticlePiece bytes. Fails with kBadRecordNumber for START
// below 1 or a negative LENGTH (before anything is sent), or with the read's
// or the sink's error.
base::Status WriteArticleFile(store::TextFile& text, const store::ArticleRecord& record,
                              const ArticleSink& sink);

// Reads the body of `record` from `text` into one string: LENGTH bytes at
// START, what lies past the end of the file as zero bytes. For tests and
// tools that look at whole bodies; the article file itself is streamed by
// WriteArticleFile. Fails as WriteArticleFile does, and with kOutOfMemory
// when LENGTH is more than memory holds.
base::Status ReadBody(store::TextFile& text, const store::ArticleRecord& record, std::string& body);

// The bytes of the article file for `body`, as WriteArticleFile sends them.
std::string ArticleFileBytes(std::string_view body);

}  // namespace scan
