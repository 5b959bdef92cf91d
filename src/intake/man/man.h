// Manual pages as a system installs them (usr/share/man/man1/ls.1.gz,
// de/man1/ls.1.gz, man3/Carp.3perl.gz): each page is an article whose body
// is the page as man shows it on an 80-column terminal.
//
//   kind     a name NAME.SECTION, SECTION a digit 1 to 9 and letters after
//            it ("1", "1p", "3pm", "3ssl"), plain or gzip-compressed
//            (".gz", uncompressed in memory within the source size limit)
//   body     rendered by groff as man-db renders it (man macros, tables,
//            UTF-8 output without bold or underline marks, 78 columns), with
//            the page's heading and footing lines; words are not hyphenated
//            at line ends, so each stays whole for a search
//   title    the text of the page's first section (NAME: "ls - list
//            directory contents"), its blanks joined; else the page's name
//            from the file name
//   product, version, os
//            from the options (torvdb.yaml, --product ...), as for every
//            source: a page names none
//
// A page that only includes another (".so man1/other.1", as installed for a
// command's other names) is passed over: the page it names comes in itself.
// The page's bytes reach groff on its standard input, never through a
// shell; groff runs in its safer mode with a time limit (10 s) and its
// output is bounded too. A page with a request that would read or run
// another file (".so /etc/passwd", ".sy", ".nx", ...) is refused before
// groff sees it: nothing outside the folder is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "intake/intake.h"

namespace intake {

// Whether `path`'s file name is a manual page's (see above).
bool IsManPageName(std::string_view path);

// The name without its directory, ".gz" and section: "ls" for
// "man1/ls.1.gz".
std::string ManPageStem(std::string_view path);

// `bytes` uncompressed when they are gzip data (by their first two bytes),
// else as they are, in `text`. False with a problem in `errors` for data
// that does not uncompress or passes `limit` bytes uncompressed.
bool UncompressManPage(std::string_view path, std::string_view bytes, int64_t limit,
                       std::string& text, std::vector<SourceProblem>& errors);

// A page that only includes another: the name it includes (".so
// man1/ls.1" gives "man1/ls.1"); empty for any other page.
std::string ManPageInclude(std::string_view text);

// Renders the page `utf8` (roff source in UTF-8) as text in UTF-8 with LF
// line ends, its title in `title` (empty when its first section is
// empty). False with a problem in `errors` for text that is no manual page
// or that groff cannot render (not installed, failed, past its limits).
bool RenderManPage(std::string_view path, std::string_view utf8, std::string& body,
                   std::string& title, std::vector<SourceProblem>& errors);

}  // namespace intake
