#include "intake/source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/encoding.h"
#include "intake/html/html.h"
#include "intake/man/man.h"
#include "intake/markdown.h"
#include "intake/markdown_text.h"
#include "intake/source_fields.h"

namespace intake {
namespace {

// How much of a file is looked at to tell text from binary data: enough for
// any header block or page head, little enough to cost nothing.
constexpr std::size_t kSniffLength = 8192;

enum class Field { kNumber, kTitle, kProduct, kVersion, kOs };

struct FieldSpec {
  std::string_view name;  // as the header format and messages name it
  std::string_view key;   // as front matter and <meta name> give it
  Field field;
  std::size_t width;  // 0: no width of its own (Number is checked as digits)
};

constexpr std::array<FieldSpec, 5> kFields = {{
    {"Number", "number", Field::kNumber, 0},
    {"Title", "title", Field::kTitle, kTitleWidth},
    {"Product", "product", Field::kProduct, kProductWidth},
    {"Version", "version", Field::kVersion, kVersionWidth},
    {"OS", "os", Field::kOs, kOsWidth},
}};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::UpperCase(a[i]) != base::UpperCase(b[i])) return false;
  }
  return true;
}

// The member of `fields` (SourceFields, or an Article) that holds `field`:
// both name their five members alike.
template <typename Fields>
auto& FieldOf(Fields& fields, Field field) {
  switch (field) {
    case Field::kNumber:
      return fields.number;
    case Field::kTitle:
      return fields.title;
    case Field::kProduct:
      return fields.product;
    case Field::kVersion:
      return fields.version;
    case Field::kOs:
      break;
  }
  return fields.os;
}

// A value of the source in a message: quoted, escaped, and shortened so the
// message stays one line.
std::string Quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string shown = Printable(value.substr(0, kShown));
  if (value.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

std::string QuotedCp437(std::string_view value) { return "\"" + PrintableCp437(value) + "\""; }

// Binary data, not text: a NUL byte, or more than one byte in ten a control
// byte that text does not use.
bool LooksBinary(std::string_view bytes) {
  std::size_t controls = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return true;
    const bool text_control = c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                              c == '\b' || c == 0x1A || c == 0x1B;
    if ((c < 0x20 && !text_control) || c == 0x7F) ++controls;
  }
  return controls * 10 > bytes.size();
}

// The part of a header-format file that must be text: its header block (up
// to the first empty line), at most kSniffLength bytes.
std::string_view HeaderRegion(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, kSniffLength);
  std::size_t end = start.find("\n\n");
  if (const std::size_t crlf = start.find("\n\r\n"); crlf < end) end = crlf;
  return end == std::string_view::npos ? start : start.substr(0, end);
}

// "Encoding: cp437" alone on the first line (blanks and a CR allowed around).
bool IsExactLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  return SameName(base::Trim(line.substr(0, colon)), "Encoding") &&
         SameName(base::Trim(line.substr(colon + 1)), "cp437");
}

bool StartsExact(std::string_view bytes) { return IsExactLine(bytes.substr(0, bytes.find('\n'))); }

// A name a header line could give: short, letters, digits, blanks, "-"
// and "_".
bool LooksLikeHeaderName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (const char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '_' && c != ' ') return false;
  }
  return true;
}

struct HeaderBlock {
  SourceFields fields;
  std::size_t body_offset = 0;
  int body_line = 1;
  int last_line = 1;  // where the headers stopped, for "missing" problems
  bool body_found = false;
  bool fatal = false;  // a line that is no header: nothing after it can be read
  bool utf8_declared = false;
};

// Reads the header lines of `text` (see source.h). `exact`: the file began
// with "Encoding: cp437"; values are taken after "Name: " as they stand and
// a CR is part of a line.
bool ParseHeaderBlock(std::string_view path, std::string_view text, bool exact, HeaderBlock& block,
                      std::vector<SourceProblem>& errors) {
  const std::size_t errors_before = errors.size();
  // A file of a million unknown header lines is refused with its first
  // few and a count: the problems kept never grow with the file.
  constexpr std::size_t kShownLines = 10;
  std::size_t line_problems = 0;
  auto problem = [&](int line, std::string message) {
    if (++line_problems <= kShownLines) {
      errors.push_back({std::string(path), line, std::move(message)});
    }
  };
  auto count_the_rest = [&](int line) {
    if (line_problems <= kShownLines) return;
    errors.push_back({std::string(path), line,
                      "... and " + std::to_string(line_problems - kShownLines) +
                          " more header lines like these"});
  };
  std::size_t pos = 0;
  int line = 0;
  int unknown_headers = 0;
  int unknown_line = 0;
  while (pos < text.size()) {
    ++line;
    const std::size_t end = text.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view content =
        text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
    pos = next;
    if (!exact && !content.empty() && content.back() == '\r') content.remove_suffix(1);
    if (content.empty()) {
      block.body_found = true;
      break;
    }
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) {
      count_the_rest(line - 1);
      errors.push_back({std::string(path), line,
                        "not a header line (\"Name: value\"), and no empty line before the body"});
      // Without the empty line the rest cannot be told apart from a body.
      block.fatal = true;
      return false;
    }
    const std::string name = base::Trim(content.substr(0, colon));
    std::string value;
    if (exact) {
      std::string_view rest = content.substr(colon + 1);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      value = std::string(rest);
    } else {
      value = base::Trim(content.substr(colon + 1));
    }
    if (SameName(name, "Encoding")) {
      if (SameName(value, "cp437")) {
        if (line != 1) problem(line, "Encoding: cp437 must be the first line of the file");
      } else if (SameName(value, "utf-8") || SameName(value, "utf8")) {
        block.utf8_declared = true;
      } else {
        problem(line, "unknown encoding " + Quoted(value) + " (cp437 or utf-8)");
      }
      continue;
    }
    const FieldSpec* spec = nullptr;
    for (const FieldSpec& candidate : kFields) {
      if (SameName(name, candidate.name)) spec = &candidate;
    }
    if (spec == nullptr) {
      // The first unknown header is named when it looks like a header name
      // (a misspelt one); the rest are counted, so a file of other lines
      // with colons (a password file behind a link) never has them quoted.
      if (++unknown_headers == 1) {
        unknown_line = line;
        problem(line, LooksLikeHeaderName(name)
                          ? "unknown header " + Quoted(name) +
                                " (expected Number, Title, Product, Version and OS)"
                          : std::string("a line that is no header (expected Number, Title, "
                                        "Product, Version and OS)"));
      }
      continue;
    }
    SourceField& field = FieldOf(block.fields, spec->field);
    if (field.given) {
      problem(line, std::string(spec->name) + " given twice (first on line " +
                        std::to_string(field.line) + ")");
      continue;
    }
    field = {true, std::move(value), line};
  }
  if (unknown_headers > 1) {
    problem(unknown_line, "and " + std::to_string(unknown_headers - 1) +
                              " more unknown header lines after this one");
  }
  count_the_rest(line);
  // A file of headers alone has an empty body.
  block.body_offset = block.body_found ? pos : text.size();
  block.body_line = line + 1;
  block.last_line = line == 0 ? 1 : line;
  return errors.size() == errors_before;
}

// The command-line option that gives a field's default: the version's is
// --product-version, as --version is the program's own.
std::string OptionOf(const FieldSpec& spec) {
  const std::string key(spec.key);
  return key == "version" ? "--product-version" : "--" + key;
}

std::string MissingText(SourceFormat format, const FieldSpec& spec) {
  switch (format) {
    case SourceFormat::kMarkdown:
      return "missing key " + std::string(spec.key) + " in the front matter";
    case SourceFormat::kHtml:
      if (spec.field == Field::kTitle) return "missing title (no <title> and no <h1>)";
      return "missing <meta name=\"" + std::string(spec.key) + "\" content=\"...\">";
    case SourceFormat::kMan:
      return "missing " + std::string(spec.key) + ": a manual page names none (give " +
             OptionOf(spec) + ", or " + std::string(spec.key) +
             ": in the torvdb.yaml of its folder)";
    case SourceFormat::kHeader:
      break;
  }
  return "missing header " + std::string(spec.name);
}

// One problem for all of product, version and OS a source lacks, saying
// where each may be given: a manual's pages seldom name them, and a
// folder's torvdb.yaml or the command line gives them once for all.
std::string MissingDefaultsText(SourceFormat format, const std::vector<const FieldSpec*>& missing) {
  const auto list = [&](const auto& name_of) {
    std::string text;
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i > 0) text += i + 1 == missing.size() ? " and " : ", ";
      text += name_of(*missing[i]);
    }
    return text;
  };
  const bool many = missing.size() > 1;
  std::string what;
  switch (format) {
    case SourceFormat::kMarkdown:
      what = std::string(many ? "missing keys " : "missing key ") +
             list([](const FieldSpec& spec) { return std::string(spec.key); }) +
             " in the front matter";
      break;
    case SourceFormat::kHtml:
      what = "missing " + list([](const FieldSpec& spec) {
               return "<meta name=\"" + std::string(spec.key) + "\" content=\"...\">";
             });
      break;
    case SourceFormat::kMan:
      what = "missing " + list([](const FieldSpec& spec) { return std::string(spec.key); }) +
             ": a manual page names " + (many ? "none of them" : "none");
      break;
    case SourceFormat::kHeader:
      what = std::string(many ? "missing headers " : "missing header ") +
             list([](const FieldSpec& spec) { return std::string(spec.name); });
      break;
  }
  const std::string options = list([](const FieldSpec& spec) { return OptionOf(spec); });
  const std::string keys = list([](const FieldSpec& spec) { return std::string(spec.key) + ":"; });
  return what + ": give " + (many ? "them" : "it") + " with " + options + ", or as " + keys +
         " in a torvdb.yaml in this folder or above";
}

// What the common checks need to know about the text they get.
struct Pending {
  SourceFormat format = SourceFormat::kHeader;
  SourceFields fields;
  int missing_line = 1;        // where a missing field is reported
  bool convert = false;        // fields (and body, unless body_ready) are UTF-8
  bool body_ready = false;     // the body is code page 437 already
  bool title_derived = false;  // a title the format made (a manual page's NAME): cut to fit
  std::string body;
  int body_line = 1;
  std::vector<UnmappedCharacter> unmapped;  // found by the format's parser
};

// UTF-8 text the command line or a torvdb.yaml gave, in the collection's
// code page as the source's own values are (as it stands under `raw`).
std::string ToCollectionText(std::string_view utf8, const SourceOptions& options) {
  if (options.raw || !IsValidUtf8(utf8)) return std::string(utf8);
  std::vector<UnmappedCharacter> ignored;
  return ConvertUtf8ToCp437(utf8, 0, ignored);
}

// Converts the fields (but Number, which is digits or refused) and the
// body from UTF-8, and reports each character with no form: a warning, or
// under `strict` an error.
void ConvertPending(std::string_view path, Pending& pending, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings) {
  std::vector<UnmappedCharacter>& unmapped = pending.unmapped;
  for (const FieldSpec& spec : kFields) {
    SourceField& field = FieldOf(pending.fields, spec.field);
    if (spec.field == Field::kNumber) continue;
    if (pending.convert) field.value = ConvertUtf8ToCp437(field.value, field.line, unmapped);
  }
  if (pending.convert && !pending.body_ready) {
    pending.body = ConvertUtf8ToCp437(pending.body, pending.body_line, unmapped);
  }
  // One problem per character, at its first place, with its count.
  struct Seen {
    UnmappedCharacter first;
    std::size_t times = 0;
  };
  std::vector<Seen> seen;
  std::unordered_map<char32_t, std::size_t> index;
  for (const UnmappedCharacter& c : unmapped) {
    const auto [at, added] = index.try_emplace(c.code_point, seen.size());
    if (added) seen.push_back({c, 0});
    ++seen[at->second].times;
  }
  unmapped = {};
  for (const Seen& s : seen) {
    const UnmappedCharacter& c = s.first;
    std::string what = "\"" + Printable(base::EncodeUtf8(c.code_point)) + "\" (" +
                       CodePointName(c.code_point) + ") has no form in code page 437";
    if (s.times > 1) what += " (" + std::to_string(s.times) + " times, first here)";
    if (options.strict) {
      errors.push_back(
          {std::string(path), c.line, what + " (without --strict it is written as \"?\")"});
    } else {
      warnings.push_back(
          {std::string(path), c.line, what + ": written as \"?\"", c.code_point, s.times});
    }
  }
}

// The fields a source left out that the options give: product, version and
// OS from the defaults; for Markdown and HTML, whose pages often carry no
// title of their own, the title from the file name.
void FillDefaults(std::string_view path, Pending& pending, const SourceOptions& options) {
  const auto fill = [&](SourceField& field, const std::optional<std::string>& value) {
    if (!field.given && value) {
      field = {true, ToCollectionText(*value, options), pending.missing_line};
    }
  };
  fill(pending.fields.product, options.defaults.product);
  fill(pending.fields.version, options.defaults.version);
  fill(pending.fields.os, options.defaults.os);
  if (!pending.fields.title.given && pending.format != SourceFormat::kHeader) {
    const std::string stem = std::filesystem::path(path).stem().string();
    pending.fields.title = {true, IsValidUtf8(stem) ? ToCollectionText(stem, options) : stem,
                            pending.missing_line};
  }
}

// `title` without `strip` at its start, or else at its end (the strip
// without its blanks, as a title's blanks at its ends are gone), and then
// without the blanks that stood beside it. Empty when nothing but blanks and
// punctuation would be left ("Erlang -- " from "Erlang --").
std::string StripTitle(const std::string& title, std::string_view strip) {
  if (base::Trim(strip).empty()) return title;
  std::string_view rest = title;
  const std::string trimmed = base::Trim(strip);
  bool stripped = false;
  for (const std::string_view cut : {strip, std::string_view(trimmed)}) {
    if (stripped) break;
    if (rest.starts_with(cut)) {
      rest.remove_prefix(cut.size());
      stripped = true;
    } else if (rest.ends_with(cut)) {
      rest.remove_suffix(cut.size());
      stripped = true;
    }
  }
  if (!stripped) return title;
  const bool words = std::any_of(rest.begin(), rest.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           static_cast<unsigned char>(c) >= 0x80;
  });
  return words ? base::Trim(rest) : std::string();
}

// The number of a source that gives none: from its file name under
// --number-from-name, else left empty for the caller to number (or a
// problem, when the caller cannot).
void TakeMissingNumber(std::string_view path, const Pending& pending, const SourceOptions& options,
                       Article& article, std::vector<SourceProblem>& errors) {
  const FieldSpec& spec = kFields[0];
  article.number_line = pending.missing_line;
  if (options.number_from_name) {
    article.number = NumberFromName(path);
    if (!article.number.empty()) return;
    const std::string stem = std::filesystem::path(path).stem().string();
    if (stem.find_first_of("0123456789") != std::string::npos) {
      errors.push_back({std::string(path), pending.missing_line,
                        "--number-from-name takes a number only from a name of letters, \"-\" "
                        "or \"_\" and then 1 to 6 digits (KB004711, Q123, 4711), not from " +
                            Quoted(stem)});
      return;
    }
    if (options.unnumbered_ok) return;
    errors.push_back(
        {std::string(path), pending.missing_line,
         MissingText(pending.format, spec) + ", and no number of 1 to 6 digits in the file name"});
    return;
  }
  if (!options.unnumbered_ok) {
    errors.push_back({std::string(path), pending.missing_line, MissingText(pending.format, spec)});
  }
}

// Checks a text field's value, in the collection's code page: one line,
// within its width (or cut, under `truncate`).
void CheckWidth(std::string_view path, const FieldSpec& spec, const SourceField& field,
                const SourceOptions& options, std::string& value,
                std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings) {
  if (value.find('\n') != std::string::npos) {
    errors.push_back(
        {std::string(path), field.line, std::string(spec.name) + " holds a line break"});
    return;
  }
  if (value.size() <= spec.width) return;
  const std::string what = std::string(spec.name) + " is " + std::to_string(value.size()) +
                           " characters long, more than its " + std::to_string(spec.width);
  if (!options.truncate) {
    errors.push_back({std::string(path), field.line, what + " (--truncate cuts it)"});
    return;
  }
  // Each code page 437 character is one byte: any cut is on a character
  // boundary.
  value.resize(spec.width);
  warnings.push_back({std::string(path), field.line, what + ": cut to " + QuotedCp437(value)});
}

// `text` cut to `width` at a blank, "..." marking the cut; as it is when
// it fits.
std::string CutAtWord(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  constexpr std::string_view kMark = "...";
  std::size_t cut = text.rfind(' ', width - kMark.size());
  if (cut == std::string::npos || cut < width / 2) cut = width - kMark.size();
  std::string cut_text = base::Trim(std::string_view(text).substr(0, cut));
  return cut_text + std::string(kMark);
}

// A manual page's NAME line ("a, b, c - what they do") to fit `width`:
// past it, the names after the first give way to ", ..." before the words
// of what they do are cut.
std::string ShortenNameLine(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  for (const std::string_view dash : {" -- ", " - "}) {
    const std::size_t at = text.find(dash);
    if (at == std::string::npos) continue;
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos || comma > at) break;
    return CutAtWord(text.substr(0, comma) + ", ..." + text.substr(at), width);
  }
  return CutAtWord(text, width);
}

// The checks and conversions every format shares: UTF-8 to code page 437,
// defaults, the number (or the file name's), widths after conversion.
SourceOutcome Finish(std::string_view path, Pending pending, const SourceOptions& options,
                     Article& article, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings) {
  const std::size_t errors_before = errors.size();
  ConvertPending(path, pending, options, errors, warnings);
  FillDefaults(path, pending, options);
  SourceField& heading = pending.fields.heading;
  if (heading.given && pending.convert) {
    std::vector<UnmappedCharacter> reported_with_the_body;
    heading.value = ConvertUtf8ToCp437(heading.value, heading.line, reported_with_the_body);
  }
  if (pending.fields.title.given) {
    SourceField& title = pending.fields.title;
    const bool said = !title.value.empty();
    title.value = StripTitle(title.value, ToCollectionText(options.title_strip, options));
    // Nothing left: the first heading, else the file name.
    if (said && title.value.empty() && heading.given) title = heading;
    if (said && title.value.empty()) {
      const std::string stem = std::filesystem::path(path).stem().string();
      title.value = IsValidUtf8(stem) ? ToCollectionText(stem, options) : stem;
    }
  }
  article.heading = heading.value;
  std::vector<const FieldSpec*> missing_defaults;
  for (const FieldSpec& spec : kFields) {
    SourceField& field = FieldOf(pending.fields, spec.field);
    std::string& value = FieldOf(article, spec.field);
    if (!field.given) {
      if (spec.field == Field::kNumber) {
        TakeMissingNumber(path, pending, options, article, errors);
      } else if (spec.field == Field::kTitle) {
        errors.push_back(
            {std::string(path), pending.missing_line, MissingText(pending.format, spec)});
      } else {
        missing_defaults.push_back(&spec);
      }
      continue;
    }
    value = std::move(field.value);
    if (spec.field == Field::kTitle && pending.title_derived) {
      value = ShortenNameLine(value, spec.width);
    }
    if (spec.field != Field::kNumber) {
      CheckWidth(path, spec, field, options, value, errors, warnings);
      continue;
    }
    article.number_line = field.line;
    if (!base::IsArticleNumber(value)) {
      errors.push_back(
          {std::string(path), field.line, "Number " + Quoted(value) + " is not 1 to 6 digits"});
    }
  }
  if (!missing_defaults.empty()) {
    errors.push_back({std::string(path), pending.missing_line,
                      MissingDefaultsText(pending.format, missing_defaults)});
  }
  article.body = std::move(pending.body);
  article.body_line = pending.body_line;
  article.origin_url = std::move(pending.fields.origin_url);
  return errors.size() == errors_before ? SourceOutcome::kArticle : SourceOutcome::kRefused;
}

// The 1-based line of the first byte of `bytes` that is no part of a valid
// UTF-8 sequence.
int FirstInvalidUtf8Line(std::string_view bytes) {
  int line = 1;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(bytes.substr(pos), code_point);
    if (length == 0) break;
    if (bytes[pos] == '\n') ++line;
    pos += length;
  }
  return line;
}

enum class Reading {
  kUtf8,     // the text is in `utf8`, to be converted
  kAsIs,     // the bytes are taken as they stand
  kRefused,  // the encoding named cannot read them: the problem is in `errors`
};

// How a header-format or Markdown source's bytes are read: as UTF-8 when
// they are that, else in the encoding the options name, else as
// windows-1252 with one warning for the file, so a Latin-1 "caf\xe9" comes
// in as "café", never as a code page 437 "cafΘ" nobody asked for.
Reading DecodeSource(std::string_view path, std::string_view bytes, const SourceOptions& options,
                     std::string& utf8, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings) {
  if (options.raw) return Reading::kAsIs;
  if (IsValidUtf8(bytes)) {
    utf8 = NormaliseSourceText(bytes);
    return Reading::kUtf8;
  }
  const std::string& name = options.encoding;
  if (!name.empty()) {
    if (IsCp437Name(name)) return Reading::kAsIs;
    std::string decoded;
    std::size_t bad = 0;
    if (!DecodeText(bytes, name, decoded, bad)) {
      if (bad == std::string_view::npos) {
        errors.push_back({std::string(path), 0,
                          "is not UTF-8, and " + Quoted(name) +
                              " is no encoding known here (name one such as latin1 or "
                              "windows-1251 with --encoding or encoding: in torvdb.yaml)"});
      } else {
        const int line = 1 + static_cast<int>(std::count(
                                 bytes.begin(), bytes.begin() + static_cast<long>(bad), '\n'));
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[bad]));
        errors.push_back({std::string(path), line,
                          "is neither UTF-8 nor " + Printable(name) + " text (byte " + byte +
                              "); --encoding or encoding: in torvdb.yaml names its encoding"});
      }
      return Reading::kRefused;
    }
    utf8 = NormaliseSourceText(decoded);
    return Reading::kUtf8;
  }
  utf8 = NormaliseSourceText(DecodeWindows1252(bytes));
  warnings.push_back({std::string(path), FirstInvalidUtf8Line(bytes),
                      "not UTF-8: read as " + std::string(kFallbackEncoding) +
                          " (--encoding or encoding: in torvdb.yaml names another)"});
  return Reading::kUtf8;
}

SourceOutcome Skip(std::string_view path, std::string_view bytes,
                   std::vector<SourceProblem>& warnings) {
  // UTF-16 is text, but its zero bytes make it look binary: say what to do.
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  warnings.push_back(
      {std::string(path), 0,
       utf16 ? "skipped: UTF-16 text (convert it to UTF-8 first)" : "skipped: not a text file"});
  return SourceOutcome::kSkipped;
}

// A manual page: uncompressed, read as text, rendered by groff; an
// include of another page is passed over.
SourceOutcome ParseMan(std::string_view path, std::string_view bytes, const SourceOptions& options,
                       Article& article, std::vector<SourceProblem>& errors,
                       std::vector<SourceProblem>& warnings) {
  std::string text;
  if (!UncompressManPage(path, bytes, options.max_source_size, text, errors)) {
    return SourceOutcome::kRefused;
  }
  if (LooksBinary(std::string_view(text).substr(0, kSniffLength))) {
    return Skip(path, text, warnings);
  }
  if (const std::string include = ManPageInclude(text); !include.empty()) {
    warnings.push_back(
        {std::string(path), 0,
         "skipped: it only includes " + Quoted(include) + ", which comes in by itself"});
    return SourceOutcome::kSkipped;
  }
  std::string utf8;
  const Reading reading = DecodeSource(path, text, options, utf8, errors, warnings);
  if (reading == Reading::kRefused) return SourceOutcome::kRefused;
  if (reading == Reading::kAsIs) utf8 = ConvertCp437ToUtf8(text);
  text = {};
  Pending pending;
  pending.format = SourceFormat::kMan;
  std::string title;
  if (!RenderManPage(path, utf8, pending.body, title, errors)) return SourceOutcome::kRefused;
  pending.fields.title = {true, title.empty() ? ManPageStem(path) : title, 1};
  pending.title_derived = true;
  pending.convert = true;
  pending.missing_line = 0;
  pending.body_line = 1;
  return Finish(path, std::move(pending), options, article, errors, warnings);
}

}  // namespace

std::string SourceProblem::ToString() const {
  if (line == 0) return Printable(path) + ": " + text;
  return Printable(path) + ":" + std::to_string(line) + ": " + text;
}

std::string SizeLimitText(int64_t size, int64_t limit) {
  return "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
         " a source may hold (--max-source-size sets the limit)";
}

SourceFormat FormatFromName(std::string_view path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  if (SameName(extension, ".md") || SameName(extension, ".markdown")) {
    return SourceFormat::kMarkdown;
  }
  if (SameName(extension, ".html") || SameName(extension, ".htm")) return SourceFormat::kHtml;
  if (IsManPageName(path)) return SourceFormat::kMan;
  return SourceFormat::kHeader;
}

bool ParseFormatName(std::string_view name, SourceFormat& format) {
  if (name == "header") {
    format = SourceFormat::kHeader;
  } else if (name == "markdown") {
    format = SourceFormat::kMarkdown;
  } else if (name == "html") {
    format = SourceFormat::kHtml;
  } else if (name == "man") {
    format = SourceFormat::kMan;
  } else {
    return false;
  }
  return true;
}

std::string NumberFromName(std::string_view path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  std::size_t start = 0;
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  };
  while (start < stem.size() && letter(stem[start])) ++start;
  const std::string_view digits = std::string_view(stem).substr(start);
  if (!base::IsArticleNumber(digits)) return "";
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

SourceOutcome ParseArticle(std::string_view path, std::string_view bytes,
                           const SourceOptions& options, Article& article,
                           std::vector<SourceProblem>& errors,
                           std::vector<SourceProblem>& warnings) {
  article = Article{};
  if (static_cast<int64_t>(bytes.size()) > options.max_source_size) {
    errors.push_back({std::string(path), 0,
                      SizeLimitText(static_cast<int64_t>(bytes.size()), options.max_source_size)});
    return SourceOutcome::kRefused;
  }
  const SourceFormat format = options.format.value_or(FormatFromName(path));
  Pending pending;
  pending.format = format;

  if (format == SourceFormat::kHeader) {
    const bool exact = StartsExact(bytes);
    if (!exact && LooksBinary(HeaderRegion(bytes))) return Skip(path, bytes, warnings);
    std::string decoded;
    std::vector<SourceProblem> decode_warnings;
    const Reading reading =
        exact ? Reading::kAsIs
              : DecodeSource(path, bytes, options, decoded, errors, decode_warnings);
    if (reading == Reading::kRefused) return SourceOutcome::kRefused;
    const bool utf8 = reading == Reading::kUtf8;
    const std::string_view text = utf8 ? std::string_view(decoded) : bytes;
    HeaderBlock block;
    const bool headers_ok = ParseHeaderBlock(path, text, exact, block, errors);
    if (block.fatal) return SourceOutcome::kRefused;
    if (block.utf8_declared && !options.raw && !IsValidUtf8(bytes)) {
      errors.push_back({std::string(path), FirstInvalidUtf8Line(bytes),
                        "says Encoding: utf-8 but is not valid UTF-8"});
    } else {
      warnings.insert(warnings.end(), decode_warnings.begin(), decode_warnings.end());
    }
    pending.fields = std::move(block.fields);
    pending.missing_line = block.last_line;
    pending.convert = utf8;
    pending.body = std::string(text.substr(block.body_offset));
    pending.body_line = block.body_line;
    const SourceOutcome outcome =
        Finish(path, std::move(pending), options, article, errors, warnings);
    return headers_ok ? outcome : SourceOutcome::kRefused;
  }

  if (format == SourceFormat::kMan)
    return ParseMan(path, bytes, options, article, errors, warnings);

  // An HTML page may be UTF-16 by its byte-order mark, which its zero
  // bytes must not hide.
  const bool html = format == SourceFormat::kHtml && !options.raw;
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!(html && utf16) && LooksBinary(bytes.substr(0, kSniffLength))) {
    return Skip(path, bytes, warnings);
  }
  // Markdown and HTML are parsed as UTF-8. An HTML page is decoded from the
  // character set it declares, as a browser does; Markdown as DecodeSource
  // says. What is taken as it stands (under --raw, or named code page 437)
  // is lifted from code page 437 first: converting back gives its bytes
  // exactly.
  std::string decoded;
  std::string_view text;
  if (html) {
    text = HtmlPageText(bytes, decoded);
  } else {
    const Reading reading = DecodeSource(path, bytes, options, decoded, errors, warnings);
    if (reading == Reading::kRefused) return SourceOutcome::kRefused;
    if (reading == Reading::kAsIs) decoded = ConvertCp437ToUtf8(bytes);
    text = decoded;
  }
  pending.convert = true;
  bool parsed = false;
  if (format == SourceFormat::kMarkdown) {
    parsed = ParseMarkdown(path, text, pending.fields, pending.body, pending.body_line,
                           pending.missing_line, errors);
    if (parsed && !options.markdown_raw) {
      pending.body =
          MarkdownText(pending.body, pending.body_line, !options.no_links, pending.unmapped);
      pending.body_ready = true;
    }
  } else {
    std::string passed_over;
    parsed = ParseHtml(path, text, options, pending.fields, pending.body, pending.unmapped,
                       pending.missing_line, passed_over, errors);
    pending.body_ready = true;
    if (parsed && !passed_over.empty()) {
      warnings.push_back({std::string(path), 0, "passed over: " + passed_over});
      return SourceOutcome::kSkipped;
    }
  }
  if (!parsed) return SourceOutcome::kRefused;
  return Finish(path, std::move(pending), options, article, errors, warnings);
}

SourceOutcome ParseHeaderOnly(std::string_view path, std::string_view head,
                              const SourceOptions& options, Article& article, int64_t& body_offset,
                              std::vector<SourceProblem>& errors,
                              std::vector<SourceProblem>& warnings) {
  article = Article{};
  const bool exact = StartsExact(head);
  if (!exact && LooksBinary(HeaderRegion(head))) return Skip(path, head, warnings);
  HeaderBlock block;
  const bool headers_ok = ParseHeaderBlock(path, head, exact, block, errors);
  if (block.fatal) return SourceOutcome::kRefused;
  if (!block.body_found) {
    errors.push_back(
        {std::string(path), 0,
         "no empty line after the headers in the first " + std::to_string(head.size()) + " bytes"});
    return SourceOutcome::kRefused;
  }
  body_offset = static_cast<int64_t>(block.body_offset);
  Pending pending;
  pending.fields = std::move(block.fields);
  pending.missing_line = block.last_line;
  pending.body_line = block.body_line;
  const SourceOutcome outcome =
      Finish(path, std::move(pending), options, article, errors, warnings);
  return headers_ok ? outcome : SourceOutcome::kRefused;
}

std::string FormatSource(std::string_view number, std::string_view title, std::string_view product,
                         std::string_view version, std::string_view os, std::string_view body) {
  std::string text;
  text.reserve(body.size() + 128);
  text.append("Number: ").append(number).append("\n");
  text.append("Title: ").append(title).append("\n");
  text.append("Product: ").append(product).append("\n");
  text.append("Version: ").append(version).append("\n");
  text.append("OS: ").append(os).append("\n\n");
  text.append(body);
  return text;
}

std::optional<std::string> FormatExactSource(const Article& article) {
  for (const std::string* value :
       {&article.number, &article.title, &article.product, &article.version, &article.os}) {
    if (value->find('\n') != std::string::npos) return std::nullopt;
  }
  return "Encoding: cp437\n" + FormatSource(article.number, article.title, article.product,
                                            article.version, article.os, article.body);
}

}  // namespace intake
