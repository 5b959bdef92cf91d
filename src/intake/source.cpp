#include "intake/source.h"

#include <cstdint>

#include "intake/encoding.h"
#include "intake/header_format.h"
#include "intake/html/html.h"
#include "intake/man/man.h"
#include "intake/markdown.h"
#include "intake/markdown_text.h"
#include "intake/source_checks.h"
#include "intake/source_fields.h"
#include "intake/source_reading.h"

namespace intake {
namespace {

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

namespace {

// The extension std::filesystem::path gives `path`, without making one:
// this runs for every source of a build.
std::string_view Extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

}  // namespace

SourceFormat FormatFromName(std::string_view path) {
  const std::string_view extension = Extension(path);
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

}  // namespace intake
