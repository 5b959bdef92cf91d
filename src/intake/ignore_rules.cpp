#include "intake/ignore_rules.h"

namespace intake {
namespace {

// Matches the class at the start of `glob` ("[...]") against `c`; sets
// `length` to the class's length, 0 when it is no class (no closing "]").
bool ClassMatches(std::string_view glob, char c, std::size_t& length) {
  std::size_t i = 1;
  bool negated = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  for (; i < glob.size(); ++i) {
    if (glob[i] == ']' && !first) {
      length = i + 1;
      return matched != negated && c != '/';
    }
    first = false;
    char low = glob[i];
    if (low == '\\' && i + 1 < glob.size()) low = glob[++i];
    char high = low;
    if (i + 2 < glob.size() && glob[i + 1] == '-' && glob[i + 2] != ']') {
      high = glob[i + 2];
      if (high == '\\' && i + 3 < glob.size()) high = glob[++i + 2];
      i += 2;
    }
    if (c >= low && c <= high) matched = true;
  }
  length = 0;
  return false;
}

}  // namespace

bool GlobMatches(std::string_view glob, std::string_view text) {
  while (!glob.empty()) {
    if (glob.starts_with("**")) {
      std::string_view rest = glob.substr(2);
      if (rest.empty()) return true;  // everything, "/" included
      if (rest.front() == '/') {
        // No folder, or any number of them.
        rest.remove_prefix(1);
        if (GlobMatches(rest, text)) return true;
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (text[i] == '/' && GlobMatches(rest, text.substr(i + 1))) return true;
        }
        return false;
      }
      glob.remove_prefix(1);  // "**x" is "*x"
      continue;
    }
    const char g = glob.front();
    if (g == '*') {
      const std::string_view rest = glob.substr(1);
      for (std::size_t i = 0;; ++i) {
        if (GlobMatches(rest, text.substr(i))) return true;
        if (i == text.size() || text[i] == '/') return false;
      }
    }
    if (text.empty()) return false;
    if (g == '?') {
      if (text.front() == '/') return false;
      glob.remove_prefix(1);
    } else if (g == '[') {
      std::size_t length = 0;
      const bool matched = ClassMatches(glob, text.front(), length);
      if (length == 0) {
        if (text.front() != '[') return false;  // a lone "[" stands for itself
        glob.remove_prefix(1);
      } else {
        if (!matched) return false;
        glob.remove_prefix(length);
      }
    } else {
      char literal = g;
      if (g == '\\' && glob.size() > 1) {
        literal = glob[1];
        glob.remove_prefix(1);
      }
      if (text.front() != literal) return false;
      glob.remove_prefix(1);
    }
    text.remove_prefix(1);
  }
  return text.empty();
}

void IgnoreRules::AddLines(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Add(line);
  }
}

void IgnoreRules::Add(std::string_view line) {
  // Trailing blanks go, unless a backslash keeps the last one.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    if (line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  if (line.empty() || line.front() == '#') return;
  Pattern pattern;
  if (line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    pattern.directories_only = true;
    while (line.ends_with('/')) line.remove_suffix(1);
  }
  if (line.empty()) return;
  pattern.anchored = line.find('/') != std::string_view::npos;
  if (line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return;
  pattern.glob = std::string(line);
  patterns_.push_back(std::move(pattern));
}

IgnoreRules::Verdict IgnoreRules::Match(std::string_view path, bool is_directory) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->directories_only && !is_directory) continue;
    if (GlobMatches(it->glob, it->anchored ? path : name)) {
      return it->negated ? Verdict::kKeep : Verdict::kIgnore;
    }
  }
  return Verdict::kNone;
}

}  // namespace intake
