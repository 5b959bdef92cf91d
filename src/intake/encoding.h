// Text encodings at the collection's door. A collection holds code page 437,
// the character set every screen of the program draws; article sources are
// mostly UTF-8. This module converts between the two, and makes bytes from a
// source safe to quote in a message.
//
// UTF-8 to code page 437 takes each character's own form where the code page
// has one (the glyphs of 1 to 6, 8, 14 to 27 and 127 included: a pilcrow is
// stored as 0x14, a section sign as 0x15), else iconv's transliteration, so
// curly quotes, dashes and the like become their plain forms and Cyrillic
// and Greek their Latin spelling; a character with neither becomes "?" and
// is reported. A stand-in holds only what the search field can type and the
// code page's letters: the marks transliteration spells signs with ("`" for
// a Russian soft sign) are dropped. Every Unicode blank (no-break, thin,
// figure, en, em, ideographic, ...) becomes a space. Transliteration runs under fixed locales
// whatever the user's, so a build gives the same bytes on every machine, and each character is
// looked up once: a text costs about what copying it does.
//
// Code page 437 to UTF-8 is lossless for all 256 bytes (base/text.h): the
// layout controls (NUL, bell, tab, the line ends, 28 to 31) stay controls,
// every other byte is its glyph. Converting back gives the same bytes, but
// for 0xFF, whose glyph is a no-break space and so comes back as a blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/text.h"

namespace intake {

// A character of a UTF-8 text that code page 437 has no form for: where it
// stood (1-based line) and what it was. An invalid sequence in a text that
// was meant to be UTF-8 is reported as U+FFFD.
struct UnmappedCharacter {
  int line = 0;
  char32_t code_point = 0;

  friend bool operator==(const UnmappedCharacter&, const UnmappedCharacter&) = default;
};

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF. ASCII is UTF-8.
using base::IsValidUtf8;

// `utf8` in code page 437. Each character with no form becomes "?" and is
// appended to `unmapped`; `first_line` is the line number of the text's
// first line, and every LF starts the next. Characters that transliterate to
// nothing (a zero-width space) are dropped. Line ends, BOMs and control
// characters are converted like any other character (see
// NormaliseSourceText for what a source gets first).
std::string ConvertUtf8ToCp437(std::string_view utf8, int first_line,
                               std::vector<UnmappedCharacter>& unmapped);

// `cp437` in UTF-8, byte for byte as described above; never fails.
std::string ConvertCp437ToUtf8(std::string_view cp437);

// True when ConvertUtf8ToCp437(ConvertCp437ToUtf8(cp437)) after
// NormaliseSourceText gives `cp437` back exactly: false for a CR LF pair (it
// would become LF), a BOM's bytes at the very start, or a 0xFF.
bool SurvivesUtf8RoundTrip(std::string_view cp437);

// Sources that are not UTF-8 (a header-format or Markdown file from an
// older editor) name their encoding through --encoding or a torvdb.yaml;
// without one they are read as windows-1252, the superset of Latin-1 such
// files are mostly in.
inline constexpr std::string_view kFallbackEncoding = "windows-1252";

// True when `name` is an encoding iconv can read ("latin1", "KOI8-R",
// "windows-1251", "cp437", any case).
bool IsKnownEncoding(std::string_view name);

// True when `name` names code page 437 ("cp437", "IBM437", "437"): bytes
// already in the collection's own code page, taken as they stand.
bool IsCp437Name(std::string_view name);

// `bytes`, text in the encoding `name`, as UTF-8. False when `name` is no
// encoding iconv knows, or with `bad_offset` set to the first byte that is
// no character there.
bool DecodeText(std::string_view bytes, std::string_view name, std::string& utf8,
                std::size_t& bad_offset);

// `bytes` read as windows-1252, each byte a character: the five bytes it
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls
// of their value, as browsers read them.
std::string DecodeWindows1252(std::string_view bytes);

// A UTF-8 source's text as the builder reads it: a leading byte-order mark
// (EF BB BF) dropped and every CR LF turned into LF. A lone CR stays.
std::string NormaliseSourceText(std::string_view utf8);

// `keyword`, typed in the encoding `codeset` (as iconv names it: the
// locale's, LocaleCodeset() in output.h), in code page 437 with the very
// conversion a build gives a UTF-8 source, so a pasted en dash becomes the
// "-" the build stored. Under the plain C locale (ASCII) a keyword that is
// valid UTF-8 is taken as UTF-8, as terminals send it whatever the locale.
// A character without a form fails with kIllegalFunctionCall and the detail
// "U+2013 has no form in the collection's code page"; bytes that are not
// text in `codeset` fail with a detail that says so.
base::Status ConvertKeywordToCp437(std::string_view keyword, const std::string& codeset,
                                   std::string& cp437);

// "U+00E9", "U+1F600": the code point as a message names it.
std::string CodePointName(char32_t code_point);

// `bytes` from a source (of unknown or 8-bit encoding), safe to print in a
// message on a terminal: valid UTF-8 sequences of printable characters stay,
// control bytes (0x00..0x1F, 0x7F), C1 controls, characters that draw as
// nothing or reorder text (a byte-order mark, zero widths, direction
// controls) and every byte that is not part of a valid sequence become
// "\xNN", byte by byte. A backslash stays as it is.
std::string Printable(std::string_view bytes);

// A failure for a message: its detail (else its code's text), escaped as
// Printable does, as a path in it may hold any bytes.
std::string Describe(const base::Status& status);

// `cp437` text (a converted title) for a message: each byte as its UTF-8
// character, the layout controls (base::IsCp437Control) as "\xNN".
std::string PrintableCp437(std::string_view cp437);

}  // namespace intake
