#include "source.h"

#include <array>

#include "base/text.h"

namespace torvdb {
namespace {

enum class Field { kNumber, kTitle, kProduct, kVersion, kOs };

struct HeaderSpec {
  std::string_view name;
  Field field;
  std::size_t width;  // 0: no width of its own (Number is checked as digits)
};

constexpr std::array<HeaderSpec, 5> kHeaders = {{
    {"Number", Field::kNumber, 0},
    {"Title", Field::kTitle, kTitleWidth},
    {"Product", Field::kProduct, kProductWidth},
    {"Version", Field::kVersion, kVersionWidth},
    {"OS", Field::kOs, kOsWidth},
}};

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::UpperCase(a[i]) != base::UpperCase(b[i])) return false;
  }
  return true;
}

std::string* FieldOf(ArticleSource& source, Field field) {
  switch (field) {
    case Field::kNumber:
      return &source.number;
    case Field::kTitle:
      return &source.title;
    case Field::kProduct:
      return &source.product;
    case Field::kVersion:
      return &source.version;
    case Field::kOs:
      return &source.os;
  }
  return nullptr;
}

// Printable form of a value in a message: quoted, control bytes escaped, and
// long values shortened so the message stays one line.
std::string Quoted(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 32 || c == 127) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (value.size() > kShown) out += "...";
  return out + "\"";
}

}  // namespace

std::string SourceProblem::ToString() const {
  if (line == 0) return path + ": " + text;
  return path + ":" + std::to_string(line) + ": " + text;
}

bool IsArticleNumber(std::string_view number) {
  if (number.empty() || number.size() > kMaxNumberDigits) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::size_t HeadLength(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) return std::string_view::npos;
    if (end == pos || (end == pos + 1 && bytes[pos] == '\r')) return end + 1;
    pos = end + 1;
  }
  return std::string_view::npos;
}

bool ParseSource(std::string_view path, std::string_view bytes, int64_t file_size, bool truncate,
                 ArticleSource& source, std::vector<SourceProblem>& errors,
                 std::vector<SourceProblem>& warnings) {
  source = ArticleSource{};
  source.path = std::string(path);
  const std::size_t errors_before = errors.size();
  auto problem = [&](int line, std::string text) {
    errors.push_back({std::string(path), line, std::move(text)});
  };

  std::array<int, kHeaders.size()> seen_on{};  // line of each header, 0 = not seen
  std::size_t pos = 0;
  int line = 0;
  bool body_found = false;
  while (pos < bytes.size()) {
    ++line;
    const std::size_t end = bytes.find('\n', pos);
    const std::size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    std::string_view text =
        bytes.substr(pos, (end == std::string_view::npos ? bytes.size() : end) - pos);
    pos = next;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) {
      body_found = true;
      break;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      problem(line, "not a header line (\"Name: value\"), and no empty line before the body");
      // Without the empty line the rest cannot be told apart from a body.
      return false;
    }
    const std::string name = base::Trim(text.substr(0, colon));
    const std::string value = base::Trim(text.substr(colon + 1));
    std::size_t index = kHeaders.size();
    for (std::size_t i = 0; i < kHeaders.size(); ++i) {
      if (SameName(name, kHeaders[i].name)) index = i;
    }
    if (index == kHeaders.size()) {
      problem(line, "unknown header " + Quoted(name) +
                        " (expected Number, Title, Product, Version and OS)");
      continue;
    }
    const HeaderSpec& spec = kHeaders[index];
    if (seen_on[index] != 0) {
      problem(line, std::string(spec.name) + " given twice (first on line " +
                        std::to_string(seen_on[index]) + ")");
      continue;
    }
    seen_on[index] = line;
    std::string* field = FieldOf(source, spec.field);
    *field = value;
    if (spec.field == Field::kNumber) {
      source.number_line = line;
      if (!IsArticleNumber(value)) {
        problem(line, "Number " + Quoted(value) + " is not 1 to 6 digits");
      }
      continue;
    }
    if (value.size() > spec.width) {
      const std::string what = std::string(spec.name) + " is " + std::to_string(value.size()) +
                               " characters long, more than its " + std::to_string(spec.width);
      if (truncate) {
        field->resize(spec.width);
        warnings.push_back({std::string(path), line, what + ": cut to " + Quoted(*field)});
      } else {
        problem(line, what + " (--truncate cuts it)");
      }
    }
  }
  for (std::size_t i = 0; i < kHeaders.size(); ++i) {
    if (seen_on[i] == 0) {
      problem(line == 0 ? 1 : line, "missing header " + std::string(kHeaders[i].name));
    }
  }
  // A file of headers alone has an empty body.
  source.body_offset = static_cast<int64_t>(body_found ? pos : bytes.size());
  source.body_length = file_size - source.body_offset;
  source.body_line = line + 1;
  return errors.size() == errors_before;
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

}  // namespace torvdb
