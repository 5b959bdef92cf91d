#include "intake/man/man.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/man/filter.h"

namespace intake {
namespace {

// What std::filesystem::path's filename() gives, without making a path.
std::string FileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view WithoutGz(std::string_view name) {
  if (name.ends_with(".gz")) name.remove_suffix(3);
  return name;
}

// The section part of a name: after its last dot, a digit 1 to 9 and up
// to a few letters ("1", "1p", "3pm", "3ssl", "3perl").
bool IsSection(std::string_view section) {
  if (section.empty() || section.size() > 8 || section[0] < '1' || section[0] > '9') return false;
  for (const char c : section.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// The lines of `text` without their trailing blanks, runs of empty lines
// made one and the empty lines at either end dropped.
std::string TidyLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool empty_pending = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      empty_pending = !out.empty();
      continue;
    }
    if (empty_pending) out += '\n';
    empty_pending = false;
    out.append(line).append("\n");
  }
  return out;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// The text of the first section of a rendered page: the indented lines
// under the first line at the left margin that has any (the page's heading
// line, where there is one, has none), blanks joined.
std::string FirstSectionText(std::string_view page) {
  std::size_t pos = 0;
  bool in_section = false;
  bool under_margin_line = false;
  std::string text;
  while (pos < page.size()) {
    const std::size_t end = std::min(page.find('\n', pos), page.size());
    const std::string_view line = page.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (!Blank(line[0])) {
      if (in_section) break;
      under_margin_line = true;
      continue;
    }
    if (!under_margin_line) continue;
    in_section = true;
    if (!text.empty()) text += ' ';
    text += base::Trim(line);
  }
  // Blanks joined: a justified line's runs of them are layout.
  std::string joined;
  for (const char c : text) {
    if (Blank(c) && (joined.empty() || joined.back() == ' ')) continue;
    joined += Blank(c) ? ' ' : c;
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

// Whether `text` reads as roff: its first line that is not empty is a
// request or macro ("." or "'"), a comment included.
bool LooksLikeRoff(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (Blank(line.back()) || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    return line[0] == '.' || line[0] == '\'';
  }
  return false;
}

bool IsFileRequest(std::string_view name) {
  for (const std::string_view request :
       {"so", "nx", "cf", "trf", "pso", "open", "opena", "sy", "pi", "mso"}) {
    if (name == request) return true;
  }
  return false;
}

// The first request of `text` that would have groff read (or write, or
// run) another file than the page, with the line it stands on: an include
// (".so /etc/passwd", also after ".if" or as ".do so"), a program run, a
// request renamed to hide one, a control character changed so that no
// request can be told. groff's own macro packages by name (".mso
// www.tmac") are no such file. Empty when there is none.
std::string FileRequest(std::string_view text, int& line) {
  line = 1;
  const auto word = [&](std::size_t& at) {
    while (at < text.size() && Blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !Blank(text[at]) && text[at] != '\n') ++at;
    return text.substr(start, at - start);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') ++line;
    if (text[i] != '.' && text[i] != '\'') continue;
    if (i > 0 && !Blank(text[i - 1]) && text[i - 1] != '\n' && text[i - 1] != '}') continue;
    std::size_t at = i + 1;
    std::string_view name = word(at);
    if (name == "do") name = word(at);
    bool found = false;
    if (name == "mso") {
      const std::string_view package = word(at);
      found = package.find('/') != std::string_view::npos ||
              package.find('\\') != std::string_view::npos;
    } else if (name == "als" || name == "rn") {
      const std::string_view first = word(at);
      found = IsFileRequest(first) || IsFileRequest(word(at));
    } else {
      found = name == "cc" || name == "c2" || IsFileRequest(name);
    }
    if (found) {
      const std::size_t end = std::min(text.find('\n', i), text.size());
      return std::string(text.substr(i, std::min<std::size_t>(end - i, 60)));
    }
  }
  return "";
}

// What groff is run with: the environment it needs and nothing of the
// user's that would change the page (GROFF_* settings, a locale).
std::vector<std::string> GroffEnvironment() {
  const char* path = std::getenv("PATH");
  return {std::string("PATH=") + (path != nullptr && *path != '\0' ? path : "/usr/bin:/bin"),
          "LC_ALL=C.UTF-8"};
}

}  // namespace

bool IsManPageName(std::string_view path) {
  // Asked of every name a walk lists: the last part of the path, found in
  // place (what std::filesystem's filename() gives on this system).
  const std::size_t slash = path.rfind('/');
  const std::string_view plain =
      WithoutGz(slash == std::string_view::npos ? path : path.substr(slash + 1));
  const std::size_t dot = plain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return IsSection(plain.substr(dot + 1));
}

std::string ManPageStem(std::string_view path) {
  const std::string name = FileName(path);
  const std::string_view plain = WithoutGz(name);
  const std::size_t dot = plain.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? plain : plain.substr(0, dot));
}

bool UncompressManPage(std::string_view path, std::string_view bytes, int64_t limit,
                       std::string& text, std::vector<SourceProblem>& errors) {
  text.clear();
  if (!bytes.starts_with("\x1f\x8b")) {
    text.assign(bytes);
    return true;
  }
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip wrapper, not a zlib one.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    errors.push_back({std::string(path), 0, "cannot uncompress: no memory"});
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char buffer[65536];
  int result = Z_OK;
  while (true) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(buffer, sizeof buffer - stream.avail_out);
    if (static_cast<int64_t>(text.size()) > limit) {
      inflateEnd(&stream);
      errors.push_back({std::string(path), 0,
                        "is more than " + std::to_string(limit) +
                            " bytes uncompressed, past the limit of a source (--max-source-size "
                            "sets it)"});
      return false;
    }
    if (result == Z_STREAM_END) {
      // Concatenated gzip members read as one.
      if (stream.avail_in == 0) break;
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (result != Z_OK || (stream.avail_in == 0 && stream.avail_out != 0)) break;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) {
    errors.push_back({std::string(path), 0, "is no valid gzip data (cannot uncompress it)"});
    return false;
  }
  return true;
}

std::string ManPageInclude(std::string_view text) {
  std::string_view rest = text;
  std::string include;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::string trimmed = base::Trim(line);
    if (trimmed.empty() || trimmed.starts_with(".\\\"") || trimmed.starts_with("'\\\"")) continue;
    if (!include.empty() || !trimmed.starts_with(".so") || trimmed.size() < 5 ||
        !Blank(trimmed[3])) {
      return "";
    }
    include = base::Trim(std::string_view(trimmed).substr(4));
  }
  return include;
}

bool RenderManPage(std::string_view path, std::string_view utf8, std::string& body,
                   std::string& title, std::vector<SourceProblem>& errors) {
  if (!LooksLikeRoff(utf8)) {
    errors.push_back({std::string(path), 1,
                      "not a manual page (no roff request such as .TH on its first line), "
                      "though its name is one's"});
    return false;
  }
  int line = 0;
  if (const std::string request = FileRequest(utf8, line); !request.empty()) {
    errors.push_back({std::string(path), line,
                      "\"" + Printable(request) +
                          "\" would read or run another file, which a manual page as installed "
                          "does not: refused, so that nothing outside the folder is read"});
    return false;
  }
  // As man-db runs it for an 80-column terminal: tables (-t), the man or
  // mdoc macros as the page is written (-mandoc), UTF-8 out without the overstrikes of bold and
  // underline, a line of 78 columns; but no hyphens at line ends, which would split words a search
  // looks for. The text is UTF-8 already (-K utf8).
  const std::vector<std::string> argv = {"groff",   "-K",     "utf8",     "-t",
                                         "-mandoc", "-Tutf8", "-rLL=78n", "-rLT=78n",
                                         "-rHY=0",  "-P-c",   "-P-b",     "-P-u"};
  FilterLimits limits;
  // A page renders to about its size; far more is a page that loops. Real
  // pages render in milliseconds, the largest in about a second.
  limits.output =
      std::clamp<std::size_t>(utf8.size() * 8, std::size_t{1} << 20, std::size_t{64} << 20);
  limits.time = std::chrono::seconds(10);
  const FilterResult rendered = RunFilter(argv, GroffEnvironment(), utf8, limits);
  if (!rendered.started) {
    errors.push_back({std::string(path), 0,
                      "cannot run groff to render the manual page (" + Printable(rendered.error) +
                          "; it comes with Debian's groff-base)"});
    return false;
  }
  if (rendered.timed_out || rendered.too_long) {
    errors.push_back(
        {std::string(path), 0,
         rendered.timed_out
             ? "groff took more than " + std::to_string(limits.time.count() / 1000) +
                   " seconds to render the page"
             : "groff's text of the page passed " + std::to_string(limits.output) + " bytes"});
    return false;
  }
  if (rendered.exit_status != 0) {
    std::string why =
        rendered.error.substr(0, std::min(rendered.error.find('\n'), rendered.error.size()));
    errors.push_back({std::string(path), 0,
                      "groff cannot render the page (exit status " +
                          std::to_string(rendered.exit_status) +
                          (why.empty() ? ")" : "): " + Printable(why))});
    return false;
  }
  body = TidyLines(rendered.output);
  title = FirstSectionText(body);
  return true;
}

}  // namespace intake
