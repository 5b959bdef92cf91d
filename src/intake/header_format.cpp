#include "intake/header_format.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"
#include "intake/source.h"
#include "intake/source_checks.h"
#include "intake/source_reading.h"

namespace intake {
namespace {

// "Encoding: cp437" alone on the first line (blanks and a CR allowed around).
bool IsExactLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  return SameName(base::Trim(line.substr(0, colon)), "Encoding") &&
         SameName(base::Trim(line.substr(colon + 1)), "cp437");
}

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

}  // namespace

std::string_view HeaderRegion(std::string_view bytes) {
  const std::string_view start = bytes.substr(0, kSniffLength);
  std::size_t end = start.find("\n\n");
  if (const std::size_t crlf = start.find("\n\r\n"); crlf < end) end = crlf;
  return end == std::string_view::npos ? start : start.substr(0, end);
}

bool StartsExact(std::string_view bytes) { return IsExactLine(bytes.substr(0, bytes.find('\n'))); }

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
