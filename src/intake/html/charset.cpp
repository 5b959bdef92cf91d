#include "intake/html/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "intake/encoding.h"
#include "intake/html/tags.h"

namespace intake {
namespace {

// Far enough for a head with a long inline style before its meta tag; a
// browser that has not met the declaration by then has not either.
constexpr std::size_t kPrescanLimit = 64 * 1024;

// The charset in a content-type value: "text/html; charset=ISO-8859-1".
std::string CharsetOfContentType(std::string_view content) {
  const std::string lowered = LowerAscii(content);
  std::size_t pos = 0;
  while ((pos = lowered.find("charset", pos)) != std::string::npos) {
    pos += 7;
    while (pos < lowered.size() && IsHtmlBlank(lowered[pos])) ++pos;
    if (pos >= lowered.size() || lowered[pos] != '=') continue;
    ++pos;
    while (pos < lowered.size() && IsHtmlBlank(lowered[pos])) ++pos;
    if (pos < lowered.size() && (lowered[pos] == '"' || lowered[pos] == '\'')) {
      const std::size_t close = lowered.find(lowered[pos], pos + 1);
      if (close == std::string::npos) return "";
      return lowered.substr(pos + 1, close - pos - 1);
    }
    std::size_t end = pos;
    while (end < lowered.size() && !IsHtmlBlank(lowered[end]) && lowered[end] != ';') ++end;
    return lowered.substr(pos, end - pos);
  }
  return "";
}

// The label a <meta> tag's attributes declare, or empty.
std::string CharsetOfMeta(const std::vector<TagAttribute>& attributes) {
  std::string content;
  bool content_type = false;
  for (const TagAttribute& attribute : attributes) {
    if (attribute.name == "charset" && !attribute.value.empty()) return LowerAscii(attribute.value);
    if (attribute.name == "http-equiv")
      content_type = LowerAscii(attribute.value) == "content-type";
    if (attribute.name == "content") content = attribute.value;
  }
  return content_type ? CharsetOfContentType(content) : "";
}

struct Alias {
  std::string_view label;
  std::string_view name;
};

// Labels whose meaning on the web differs from iconv's reading of them.
constexpr Alias kAliases[] = {
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"x-cp1252", "WINDOWS-1252"},
    {"x-user-defined", "WINDOWS-1252"},
    {"iso-8859-9", "WINDOWS-1254"},
    {"iso8859-9", "WINDOWS-1254"},
    {"latin5", "WINDOWS-1254"},
    {"iso-8859-11", "WINDOWS-874"},
    {"tis-620", "WINDOWS-874"},
    {"gb2312", "GBK"},
    {"x-gbk", "GBK"},
    {"chinese", "GBK"},
    {"euc-kr", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"windows-949", "CP949"},
    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},
    {"sjis", "CP932"},
    {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},
    {"windows-31j", "CP932"},
    {"utf-16", "UTF-8"},
    {"utf-16le", "UTF-8"},
    {"utf-16be", "UTF-8"},
    {"utf8", "UTF-8"},
    {"unicode-1-1-utf-8", "UTF-8"},
};

bool IconvKnows(const std::string& name) {
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// The iconv name of a declared label, or empty for one nobody knows.
std::string CharsetName(std::string_view label) {
  for (const Alias& alias : kAliases) {
    if (alias.label == label) return std::string(alias.name);
  }
  std::string name(label);
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  // A label is a name, never an option of iconv's ("//TRANSLIT").
  if (name.empty() || name.find('/') != std::string::npos || !IconvKnows(name)) return "";
  return name;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// `bytes` from `charset` to UTF-8 through iconv; invalid or cut-off
// sequences become U+FFFD, one per byte skipped.
std::string Decode(std::string_view bytes, const std::string& charset) {
  std::string out;
  const iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);  // checked before
  out.reserve(bytes.size() + bytes.size() / 8);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char buffer[16384];
  while (in_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t result = iconv(cd, &in, &in_left, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    out.append(kReplacement);  // EILSEQ, or EINVAL at the end
    ++in;
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string DeclaredCharset(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, kPrescanLimit);
  std::size_t pos = 0;
  while ((pos = head.find('<', pos)) != std::string_view::npos) {
    std::vector<TagAttribute> attributes;
    const TagToken tag = ReadTag(head, pos, &attributes);
    pos = tag.end;
    if (tag.kind != TagToken::Kind::kStart) continue;
    if (tag.name == "body") return "";
    if (tag.name != "meta") continue;
    const std::string label = CharsetOfMeta(attributes);
    const std::size_t first = label.find_first_not_of(" \t\n\f\r");
    if (first == std::string::npos) continue;
    return label.substr(first, label.find_last_not_of(" \t\n\f\r") - first + 1);
  }
  return "";
}

std::string_view DecodeHtmlPage(std::string_view bytes, std::string& storage,
                                std::string* charset) {
  std::string name = "UTF-8";
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    name = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    bytes.remove_prefix(2);
  } else if (std::string declared = CharsetName(DeclaredCharset(bytes)); !declared.empty()) {
    name = std::move(declared);
  } else if (!IsValidUtf8(bytes)) {
    name = "WINDOWS-1252";
  }
  if (charset != nullptr) *charset = name;
  // UTF-8, by its mark, its declaration or its bytes: as it stands if valid.
  if (name == "UTF-8" && IsValidUtf8(bytes)) return bytes;
  storage = Decode(bytes, name);
  return storage;
}

DecodedPage DecodeHtmlPage(std::string_view bytes) {
  DecodedPage page;
  std::string storage;
  const std::string_view text = DecodeHtmlPage(bytes, storage, &page.charset);
  page.utf8 = text.data() == storage.data() ? std::move(storage) : std::string(text);
  return page;
}

}  // namespace intake
