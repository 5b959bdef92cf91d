#include "intake/markdown.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <optional>

#include "base/text.h"
#include "intake/encoding.h"

namespace intake {
namespace {

constexpr std::size_t kMaxFrontMatter = 64 * 1024;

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

// The blanks Markdown allows before a block: up to three spaces.
std::string_view Unindented(std::string_view line) {
  std::size_t blanks = 0;
  while (blanks < line.size() && blanks < 4 && line[blanks] == ' ') ++blanks;
  return blanks > 3 ? std::string_view() : line.substr(blanks);
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The text of an ATX heading line ("# Title", "## Title ##"), or nullopt.
std::optional<std::string_view> AtxHeading(std::string_view line) {
  line = Unindented(line);
  std::size_t level = 0;
  while (level < line.size() && line[level] == '#') ++level;
  if (level == 0 || level > 6) return std::nullopt;
  if (level < line.size() && line[level] != ' ' && line[level] != '\t') return std::nullopt;
  std::string_view text = TrimBlanks(line.substr(level));
  // A closing run of "#" goes when a blank stands before it.
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '#') --end;
  if (end == 0 || text[end - 1] == ' ' || text[end - 1] == '\t')
    text = TrimBlanks(text.substr(0, end));
  return text;
}

// A Setext underline: "===" or "---" (any length, nothing else but blanks).
bool IsSetextUnderline(std::string_view line) {
  line = TrimBlanks(Unindented(line));
  if (line.empty() || (line[0] != '=' && line[0] != '-')) return false;
  return line.find_first_not_of(line[0]) == std::string_view::npos;
}

bool IsCodeFence(std::string_view line) {
  line = Unindented(line);
  return line.starts_with("```") || line.starts_with("~~~");
}

}  // namespace

std::optional<MarkdownHeading> FirstHeading(std::string_view text, int first_line) {
  std::string_view previous;  // the line before, when it could carry an underline
  bool in_code = false;
  int line_number = first_line - 1;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (IsCodeFence(line)) {
      in_code = !in_code;
      previous = {};
      continue;
    }
    if (in_code) continue;
    if (const auto atx = AtxHeading(line); atx && !atx->empty()) {
      return MarkdownHeading{std::string(*atx), line_number};
    }
    if (!previous.empty() && IsSetextUnderline(line)) {
      return MarkdownHeading{std::string(previous), line_number - 1};
    }
    // Only a paragraph's line can be underlined; an indented one is code.
    const std::string_view unindented = Unindented(line);
    previous = unindented.empty() ? std::string_view() : TrimBlanks(unindented);
  }
  return std::nullopt;
}

namespace {

// A title the front matter did not give: the first heading's, when there is one.
void TitleFromHeading(std::string_view text, int first_line, SourceField& title) {
  if (title.given) return;
  if (const auto heading = FirstHeading(text, first_line)) {
    title = {true, heading->text, heading->line};
  }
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
    // No front matter: the whole file is the body, its first heading the
    // title; the other fields come from defaults.
    body = std::string(utf8);
    body_line = 1;
    missing_line = 1;
    TitleFromHeading(utf8, 1, fields.title);
    return true;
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
  // A YAML tree costs about a hundred times its text: front matter is a
  // few fields, and one of megabytes is refused before it is parsed.
  if (matter.size() > kMaxFrontMatter) {
    problem(2, "the front matter is " + std::to_string(matter.size()) + " bytes, more than the " +
                   std::to_string(kMaxFrontMatter) + " it may hold");
    return false;
  }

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
  TitleFromHeading(body, body_line, fields.title);
  return ok;
}

}  // namespace intake
