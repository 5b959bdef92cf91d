#include "intake/source_reading.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/source_checks.h"

namespace intake {

bool LooksBinary(std::string_view bytes) {
  std::size_t controls = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return true;
    const bool text_control = c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' ||
                              c == '\b' || c == 0x1A || c == 0x1B;
    if ((c < 0x20 && !text_control) || c == 0x7F) ++controls;
  }
  return controls * 10 > bytes.size();
}

int FirstInvalidUtf8Line(std::string_view bytes) {
  int line = 1;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(bytes.substr(pos), code_point);
    if (length == 0) break;
    if (bytes[pos] == '\n') ++line;
    pos += length;
  }
  return line;
}

Reading DecodeSource(std::string_view path, std::string_view bytes, const SourceOptions& options,
                     std::string& utf8, std::vector<SourceProblem>& errors,
                     std::vector<SourceProblem>& warnings) {
  if (options.raw) return Reading::kAsIs;
  if (IsValidUtf8(bytes)) {
    utf8 = NormaliseSourceText(bytes);
    return Reading::kUtf8;
  }
  const std::string& name = options.encoding;
  if (!name.empty()) {
    if (IsCp437Name(name)) return Reading::kAsIs;
    std::string decoded;
    std::size_t bad = 0;
    if (!DecodeText(bytes, name, decoded, bad)) {
      if (bad == std::string_view::npos) {
        errors.push_back({std::string(path), 0,
                          "is not UTF-8, and " + Quoted(name) +
                              " is no encoding known here (name one such as latin1 or "
                              "windows-1251 with --encoding or encoding: in torvdb.yaml)"});
      } else {
        const int line = 1 + static_cast<int>(std::count(
                                 bytes.begin(), bytes.begin() + static_cast<long>(bad), '\n'));
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(bytes[bad]));
        errors.push_back({std::string(path), line,
                          "is neither UTF-8 nor " + Printable(name) + " text (byte " + byte +
                              "); --encoding or encoding: in torvdb.yaml names its encoding"});
      }
      return Reading::kRefused;
    }
    utf8 = NormaliseSourceText(decoded);
    return Reading::kUtf8;
  }
  utf8 = NormaliseSourceText(DecodeWindows1252(bytes));
  warnings.push_back({std::string(path), FirstInvalidUtf8Line(bytes),
                      "not UTF-8: read as " + std::string(kFallbackEncoding) +
                          " (--encoding or encoding: in torvdb.yaml names another)"});
  return Reading::kUtf8;
}

SourceOutcome Skip(std::string_view path, std::string_view bytes,
                   std::vector<SourceProblem>& warnings) {
  // UTF-16 is text, but its zero bytes make it look binary: say what to do.
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  warnings.push_back(
      {std::string(path), 0,
       utf16 ? "skipped: UTF-16 text (convert it to UTF-8 first)" : "skipped: not a text file"});
  return SourceOutcome::kSkipped;
}

}  // namespace intake
