// How torvdb prints article records: the readable form people read ("Q42",
// a tab, the title), tab-separated values and JSON Lines for scripts. Text
// in a collection is code page 437; the readable and tab-separated forms
// print it in the locale's encoding, JSON always in UTF-8. Its bytes 1 to 31
// and 127 are glyphs there (a stored 0x14 prints as "¶", 0x1B as an arrow),
// except the layout controls (NUL, bell, tab, line ends, 28 to 31), which
// the text forms show as \xNN (Escaped) and JSON escapes as JSON does. No
// byte of a collection reaches the output as a control character.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/status.h"
#include "command.h"
#include "intake/locale_text.h"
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

// The one rule by which the text and tab-separated forms, --lines and show
// --origin print what they did not make themselves (a title, a line of a
// body, a source path, a page's address), `text` being in the output's
// encoding already (`utf8`: UTF-8, else an 8-bit one): a backslash as \\,
// and as \xNN each byte of a control (C0, DEL, C1), of an invisible
// character (base::IsInvisibleFormat: U+2060 as \xe2\x81\xa0) and, in
// UTF-8, of no character. So nothing printed moves the cursor, hides or
// reorders text, and every escape reads back unambiguously. `keep_tab`
// lets a tab through, for a line of text where no tab separates fields.
std::string Escaped(std::string_view text, bool utf8, bool keep_tab = false);

// `bytes` made safe for a terminal: tab and line ends pass, every other
// control shows as \xNN. That is the bytes 0-31 and 127, and the C1
// controls (CSI, OSC, ...): under a UTF-8 terminal (`utf8`) those are the
// pairs C2 80 to C2 9F, shown as \xc2\x9b, and every byte that is part of
// no character (a lone 9B); under an 8-bit one, the single bytes 128 to 159.
std::string TerminalSafe(std::string_view bytes, bool utf8);

// TerminalSafe over a text that comes in pieces: a character that two
// pieces split between them is judged whole all the same.
class TerminalStream {
 public:
  explicit TerminalStream(bool utf8) : utf8_(utf8) {}
  // The next piece made safe; the start of a character at its end waits
  // for the next piece.
  std::string Next(std::string_view piece);
  // What is still held back, at the end of the text.
  std::string Finish();

 private:
  bool utf8_;
  std::string held_;
};

// While it lives, everything written to `stream` goes through a
// TerminalStream, when `terminal` says the stream is one: whatever a
// command prints (a title, a file name quoted in a message), no control
// but tab and line ends reaches the terminal. Restores the stream's buffer
// when it ends. With `terminal` false it does nothing.
class TerminalGuard {
 public:
  TerminalGuard(std::ostream& stream, bool terminal, bool utf8);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  class Buffer;
  std::ostream& stream_;
  std::unique_ptr<Buffer> buffer_;
};

using intake::Cp437Converter;

// Writes records to `out` in one format, one line each.
class RecordWriter {
 public:
  // `codeset`: the encoding of the text forms (LocaleCodeset() for the
  // real output); JSON is UTF-8 whatever it says.
  RecordWriter(Format format, std::ostream& out, const std::string& codeset);

  // One line for `record`: its fields without their blank fill, and with
  // a `score` (a ranked search's) its relevance: the key score in JSON, an
  // eighth field in tsv; the text form leaves it out.
  void Write(const store::ArticleRecord& record, std::optional<double> score = std::nullopt);

  // What Write would print for `record` (without a score), line end
  // included, at the end of `lines`.
  void AppendLine(const store::ArticleRecord& record, std::string& lines);

  // The line Write would print, without the line end.
  std::string Line(const store::ArticleRecord& record, std::optional<double> score = std::nullopt);

  // From now on each JSON line also says where its article came from:
  // "source", the path `sources` holds for its number's value, or null.
  void SetSources(std::map<int32_t, std::string> sources) {
    sources_ = std::move(sources);
    with_sources_ = true;
  }

  // The path SetSources gave for the article of `record`, or nullptr.
  const std::string* SourceOf(const store::ArticleRecord& record) const;

  // `cp437` text of the collection as the text and tsv forms print it: in
  // the writer's encoding, escaped (Escaped).
  std::string Field(std::string_view cp437);

  bool utf8() const { return utf8_; }

 private:
  std::map<int32_t, std::string> sources_;
  bool with_sources_ = false;
  Format format_;
  std::ostream& out_;
  Cp437Converter text_;
  bool utf8_;
  bool ascii_kept_ = false;  // the encoding holds printable ASCII unchanged
  std::string line_;         // the text form's line, kept for the next one

  // Field(cp437) at the end of `line`.
  void AppendField(std::string_view cp437, std::string& line);
};

}  // namespace torvdb
