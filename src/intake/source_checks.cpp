#include "intake/source_checks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/source.h"

namespace intake {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::UpperCase(a[i]) != base::UpperCase(b[i])) return false;
  }
  return true;
}

std::string Quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string shown = Printable(value.substr(0, kShown));
  if (value.size() > kShown) shown += "...";
  return "\"" + shown + "\"";
}

namespace {

std::string QuotedCp437(std::string_view value) { return "\"" + PrintableCp437(value) + "\""; }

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

}  // namespace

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

}  // namespace intake
