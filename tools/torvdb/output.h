// How torvdb prints article records: the readable form people read ("Q42",
// a tab, the title), tab-separated values and JSON Lines for scripts. Text
// in a collection is code page 437; the readable and tab-separated forms
// print it in the locale's encoding, JSON always in UTF-8. No byte of a
// collection reaches the output as a control character: the text forms show
// each as \xNN, JSON escapes it as JSON does.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/status.h"
#include "cli.h"
#include "store/record.h"

namespace torvdb {

enum class Format {
  kText,  // Q<number> TAB title, as the program lists a hit
  kTsv,   // number, title, product, version, os, start, length; TAB between
  kJson,  // one JSON object per line with those seven keys
};

// Sets `format` from "text", "tsv" or "json"; false for anything else.
bool ParseFormat(std::string_view name, Format& format);

// Sets `format` from the --format option of `invocation` (text when it is
// not given). False with `error` set for a name ParseFormat refuses.
bool FormatOption(const Invocation& invocation, Format& format, std::string& error);

// Ok while `out` is good; else the write error that spoiled it, as the
// system reported it (ENOSPC is "Disk full"), naming standard output. The
// stream keeps no error number, so this reads errno: call it right after
// the write or flush that failed.
base::Status OutputStatus(const std::ostream& out);

// The character encoding of the current locale (LC_CTYPE), as iconv names
// it: "UTF-8" under a UTF-8 locale, "ANSI_X3.4-1968" under C.
std::string LocaleCodeset();

// `bytes` with every control byte (0-31 and 127) written as \xNN (ESC as
// \x1b), so that nothing in it moves the cursor or starts an escape
// sequence. `keep_line_ends` lets TAB, LF and CR through, for a body.
// `escape_backslash` doubles each backslash, so that the escapes can be
// read back unambiguously.
std::string EscapeControls(std::string_view bytes, bool keep_line_ends = false,
                           bool escape_backslash = false);

// `bytes` made safe for a terminal, for a body: tab and line ends pass,
// every other control shows as \xNN. That is the bytes 0-31 and 127, and
// the C1 controls (CSI, OSC, ...): under a UTF-8 terminal (`utf8`) those are
// the pairs C2 80 to C2 9F, shown as \xc2\x9b; under an 8-bit one, the
// single bytes 128 to 159.
std::string TerminalSafe(std::string_view bytes, bool utf8);

// TerminalSafe over a text that comes in pieces: a C1 pair that two pieces
// split between them is caught all the same.
class TerminalStream {
 public:
  explicit TerminalStream(bool utf8) : utf8_(utf8) {}
  // The next piece made safe; a C2 at its end waits for the next piece.
  std::string Next(std::string_view piece);
  // What is still held back, at the end of the text.
  std::string Finish();

 private:
  bool utf8_;
  std::string held_;
};

// Converts code page 437 text to the encoding of a locale: to UTF-8 as
// encoding.h does, to any other encoding through iconv with
// transliteration, a character it cannot show becoming "?".
class Cp437Converter {
 public:
  // `codeset` as iconv names it ("UTF-8", "ISO-8859-1"). A codeset iconv
  // does not know leaves the converter passing bytes below 128 and turning
  // the rest into "?".
  explicit Cp437Converter(const std::string& codeset);
  ~Cp437Converter();
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  // `cp437` in the target encoding. Every byte of the input is converted
  // as a character: callers escape control bytes first where they matter.
  std::string Convert(std::string_view cp437);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;  // null for UTF-8
};

// Writes records to `out` in one format, one line each.
class RecordWriter {
 public:
  // `codeset`: the encoding of the text forms (LocaleCodeset() for the
  // real output); JSON is UTF-8 whatever it says.
  RecordWriter(Format format, std::ostream& out, const std::string& codeset);

  // One line for `record`: its fields without their blank fill.
  void Write(const store::ArticleRecord& record);

  // The line Write would print, without the line end.
  std::string Line(const store::ArticleRecord& record);

  // From now on each JSON line also says where its article came from:
  // "source", the path `sources` holds for its number's value, or null.
  void SetSources(std::map<int32_t, std::string> sources) {
    sources_ = std::move(sources);
    with_sources_ = true;
  }

 private:
  std::map<int32_t, std::string> sources_;
  bool with_sources_ = false;
  Format format_;
  std::ostream& out_;
  Cp437Converter text_;
};

}  // namespace torvdb
