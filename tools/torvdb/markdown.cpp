#include "markdown.h"

#include <yaml-cpp/yaml.h>

#include "base/text.h"
#include "encoding.h"

namespace torvdb {
namespace {

// A fence line: "---" (or "..." to close), trailing blanks allowed.
bool IsFence(std::string_view line, bool closing) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line == "---" || (closing && line == "...");
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

bool ParseMarkdown(std::string_view path, std::string_view utf8, SourceFields& fields,
                   std::string& body, int& body_line, int& missing_line,
                   std::vector<SourceProblem>& errors) {
  auto problem = [&](int line, std::string text) {
    errors.push_back({std::string(path), line, std::move(text)});
  };
  const std::size_t first_end = utf8.find('\n');
  if (first_end == std::string_view::npos || !IsFence(utf8.substr(0, first_end), false)) {
    problem(1, "no front matter: a Markdown source starts with a line \"---\"");
    return false;
  }
  // Find the closing fence.
  std::size_t pos = first_end + 1;
  int line = 1;
  std::size_t matter_end = std::string_view::npos;
  while (pos < utf8.size()) {
    ++line;
    const std::size_t end = std::min(utf8.find('\n', pos), utf8.size());
    if (IsFence(utf8.substr(pos, end - pos), true)) {
      matter_end = pos;
      pos = end == utf8.size() ? end : end + 1;
      break;
    }
    pos = end + 1;
  }
  if (matter_end == std::string_view::npos) {
    problem(1, "the front matter has no closing line \"---\"");
    return false;
  }
  const int closing_line = line;
  missing_line = closing_line;
  const std::string matter(utf8.substr(first_end + 1, matter_end - first_end - 1));

  YAML::Node root;
  try {
    root = YAML::Load(matter);
  } catch (const YAML::Exception& e) {
    // Mark lines count from 0 within the front matter, which starts on line 2.
    problem(e.mark.line >= 0 ? e.mark.line + 2 : 1,
            "the front matter is no valid YAML: " + Printable(e.msg));
    return false;
  }
  if (!root.IsNull() && !root.IsMap()) {
    problem(2, "the front matter is no mapping of keys to values");
    return false;
  }
  bool ok = true;
  for (const auto& entry : root) {
    if (!entry.first.IsScalar()) continue;
    const std::string key = Lower(entry.first.Scalar());
    SourceField* field = nullptr;
    if (key == "number") field = &fields.number;
    if (key == "title") field = &fields.title;
    if (key == "product") field = &fields.product;
    if (key == "version") field = &fields.version;
    if (key == "os") field = &fields.os;
    if (field == nullptr) continue;
    const int key_line = entry.first.Mark().line + 2;
    if (field->given) {
      problem(key_line,
              "key " + key + " given twice (first on line " + std::to_string(field->line) + ")");
      ok = false;
      continue;
    }
    const YAML::Node& value = entry.second;
    if (value.IsSequence() || value.IsMap()) {
      problem(key_line, "the value of " + key + " is a list or mapping, not text");
      ok = false;
      continue;
    }
    // An empty value ("version:") is YAML's null: an empty field.
    *field = {true, value.IsScalar() ? value.Scalar() : std::string(), key_line};
  }

  body_line = closing_line + 1;
  while (pos < utf8.size() && utf8[pos] == '\n') {
    ++pos;
    ++body_line;
  }
  body = std::string(utf8.substr(pos));
  return ok;
}

}  // namespace torvdb
