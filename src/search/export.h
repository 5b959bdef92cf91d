// Article export: the article in CurrentRecord becomes the text file
// "Q" + number + ".TXT" with the disclaimer at its end, either written out to
// the current directory (the browser's F1) or shown by the viewer program
// (RETURN, retrieval by number).
//
//   article file := line* Disclaimer
//   line         := piece CR LF      ; the body cut at each LF; the piece after
//                                    ; the last LF is a line too, even empty
//
// Every other byte of the body (CR, zero bytes of a short read) is written as
// it stands, and no line is folded. Viewing writes the file into a private
// temporary directory, never into the current one, so a file the user wrote
// out is never touched by it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/command_runner.h"
#include "store/record.h"
#include "store/text_file.h"

namespace search {

// The viewer program, run with the file's path; the command line may name
// another. Not quoted: it may carry options of its own ("less -R").
inline std::string ViewerCommand = "viewer";
// `word` as one word of a shell command line: as it stands when it holds
// only letters, digits and a few marks ("/._-+,:=@%"), else in single quotes.
std::string ShellQuote(std::string_view word);
// Carriage return and line feed, the line end of article files.
inline std::string CrLf = "\r\n";

// The fixed lines the disclaimer is built from, up to the end marker "eof".
extern const std::array<std::string_view, 16> DisclaimerLines;
// Every line of DisclaimerLines with CrLf after it, backquotes turned into
// double quotes. Built by BuildDisclaimer at start-up.
inline std::string Disclaimer;

// Builds Disclaimer from DisclaimerLines and CrLf (again, when called again).
void BuildDisclaimer();

// The interpreter that runs the viewer. Until one is installed, viewing fails
// with kIllegalFunctionCall. The runner must outlive its use.
void InstallCommandRunner(platform::CommandRunner* runner);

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

// Exports CurrentRecord, its body read from store::ArticleText.
// Mode 1 writes the file out to the current directory: a temporary file
// beside it is written and then renamed over it, so a failure leaves an old
// file as it was and no partial one, and a link planted under the name is
// replaced, not followed. Then row 25 says where it went (17 on 4) and two
// tones sound; the caller waits for the key.
// Mode 0 clears the text area, writes the file into a fresh private
// directory, hands the screen back (RestoreScreen), runs ViewerCommand with
// the file's shell-quoted path, paints the frame again and removes the file
// and the directory (a viewer that already removed the file is fine).
// Fails with the name's, the read's, the file system's or the runner's
// error; after a failed viewer start the frame is painted again and the file
// removed all the same. Any other mode is kIllegalFunctionCall.
base::Status ExportArticle(int16_t mode);

}  // namespace search
