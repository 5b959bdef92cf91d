#include "intake/html/tags.h"

#include <algorithm>

namespace intake {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the attributes from `pos` (just past the tag's name) to the tag's
// ">"; returns the position past it, setting `self_closing` for "/>".
std::size_t ReadAttributes(std::string_view text, std::size_t pos, bool& self_closing,
                           std::size_t& count, std::vector<TagAttribute>* out) {
  while (pos < text.size()) {
    self_closing = false;
    while (pos < text.size() && (IsHtmlBlank(text[pos]) || text[pos] == '/')) {
      self_closing = text[pos] == '/';
      ++pos;
    }
    if (pos >= text.size()) break;
    if (text[pos] == '>') return pos + 1;
    self_closing = false;
    std::size_t end = pos + 1;  // a name may start with "="
    while (end < text.size() && !IsHtmlBlank(text[end]) && text[end] != '/' && text[end] != '>' &&
           text[end] != '=') {
      ++end;
    }
    TagAttribute attribute{LowerAscii(text.substr(pos, end - pos)), {}};
    pos = end;
    while (pos < text.size() && IsHtmlBlank(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      while (pos < text.size() && IsHtmlBlank(text[pos])) ++pos;
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        const std::size_t close = std::min(text.find(text[pos], pos + 1), text.size());
        attribute.value = std::string(text.substr(pos + 1, close - pos - 1));
        pos = std::min(close + 1, text.size());
      } else {
        end = pos;
        while (end < text.size() && !IsHtmlBlank(text[end]) && text[end] != '>') ++end;
        attribute.value = std::string(text.substr(pos, end - pos));
        pos = end;
      }
    }
    ++count;
    if (out != nullptr) out->push_back(std::move(attribute));
  }
  return text.size();
}

std::size_t PastOrEnd(std::string_view text, std::size_t pos, std::string_view close) {
  const std::size_t found = text.find(close, pos);
  return found == std::string_view::npos ? text.size() : found + close.size();
}

}  // namespace

bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string CollapseBlanks(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsHtmlBlank(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !IsHtmlBlank(text[end])) ++end;
    if (end > pos) {
      if (!out.empty()) out += ' ';
      out += text.substr(pos, end - pos);
    }
    pos = end;
  }
  return out;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

TagToken ReadTag(std::string_view text, std::size_t pos, std::vector<TagAttribute>* attributes,
                 bool foreign) {
  TagToken token;
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("<!--")) {
    // "<!-->" and "<!--->" are whole comments; "--!>" ends one as "-->" does.
    token.kind = TagToken::Kind::kComment;
    if (rest.starts_with("<!-->")) {
      token.end = pos + 5;
    } else if (rest.starts_with("<!--->")) {
      token.end = pos + 6;
    } else {
      token.end = text.size();
      for (std::size_t dashes = text.find("--", pos + 4); dashes != std::string_view::npos;
           dashes = text.find("--", dashes + 1)) {
        const std::string_view after = text.substr(dashes + 2, 2);
        if (after.starts_with(">") || after == "!>") {
          token.end = dashes + 2 + (after[0] == '>' ? 1 : 2);
          break;
        }
      }
    }
    return token;
  }
  if (foreign && rest.starts_with("<![CDATA[")) {
    token.kind = TagToken::Kind::kOther;
    token.end = PastOrEnd(text, pos + 9, "]]>");
    return token;
  }
  const bool closing = rest.size() > 1 && rest[1] == '/';
  const std::size_t name_begin = pos + (closing ? 2 : 1);
  if (name_begin >= text.size() || !IsLetter(text[name_begin])) {
    const bool bogus = rest.size() > 1 && (rest[1] == '!' || rest[1] == '?' || closing);
    token.kind = bogus ? TagToken::Kind::kOther : TagToken::Kind::kText;
    token.end = bogus ? PastOrEnd(text, pos, ">") : pos + 1;
    return token;
  }
  std::size_t name_end = name_begin;
  while (name_end < text.size() && !IsHtmlBlank(text[name_end]) && text[name_end] != '/' &&
         text[name_end] != '>') {
    ++name_end;
  }
  token.kind = closing ? TagToken::Kind::kEnd : TagToken::Kind::kStart;
  token.name = LowerAscii(text.substr(name_begin, name_end - name_begin));
  token.end = ReadAttributes(text, name_end, token.self_closing, token.attributes,
                             closing ? nullptr : attributes);
  return token;
}

}  // namespace intake
