#include <string>
#include <string_view>

#include "base/text.h"
#include "intake/man/man.h"
#include "intake/source_files.h"

namespace intake {
namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (base::UpperCase(a[i]) != base::UpperCase(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsNoArticleName(std::string_view name) {
  if (IsManPageName(name)) return false;  // "ls.1.gz" is a page, not an archive
  static constexpr std::string_view kExtensions[] = {
      ".css", ".js",   ".mjs", ".map",   ".png",  ".jpg",   ".jpeg",   ".gif",  ".svg",   ".ico",
      ".bmp", ".webp", ".tif", ".tiff",  ".woff", ".woff2", ".ttf",    ".otf",  ".eot",   ".pdf",
      ".ps",  ".eps",  ".gz",  ".bz2",   ".xz",   ".zst",   ".zip",    ".tar",  ".tgz",   ".7z",
      ".mp3", ".mp4",  ".ogg", ".webm",  ".wav",  ".swf",   ".wasm",   ".jar",  ".exe",   ".dll",
      ".so",  ".o",    ".a",   ".class", ".pyc",  ".db",    ".sqlite", ".beam", ".chunk",
  };
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot);
  for (const std::string_view known : kExtensions) {
    if (SameIgnoringCase(known, extension)) return true;
  }
  return false;
}

NameKind KindOfName(std::string_view name) {
  if (IsManPageName(name)) return NameKind::kArticle;  // "ls.1", "ls.1.gz", "Carp.3perl.gz"
  static constexpr std::string_view kArticleExtensions[] = {".md", ".markdown", ".html", ".htm"};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) {
    const std::string_view extension = name.substr(dot);
    for (const std::string_view known : kArticleExtensions) {
      if (SameIgnoringCase(known, extension)) return NameKind::kArticle;
    }
  }
  return IsNoArticleName(name) ? NameKind::kNoArticle : NameKind::kUnknown;
}

bool StartsWithKnownHeader(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);  // a byte-order mark
  const std::string_view line = head.substr(0, head.find('\n'));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string name = base::Trim(line.substr(0, colon));
  for (const std::string_view known : {"Number", "Title", "Product", "Version", "OS", "Encoding"}) {
    if (SameIgnoringCase(name, known)) return true;
  }
  return false;
}

}  // namespace intake
