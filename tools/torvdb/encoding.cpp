#include "encoding.h"

#include <iconv.h>
#include <locale.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace torvdb {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, with
// its code point; 0 when there is none there.
std::size_t DecodeOne(std::string_view bytes, char32_t& code_point) {
  if (bytes.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

// One iconv conversion descriptor, opened on first use and kept for the
// program's life (iconv_open reads the converter tables each time).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void Reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

const Converter& ExactToCp437() {
  thread_local const Converter converter("IBM437", "UTF-8");
  return converter;
}
const Converter& TransliteratingToCp437() {
  thread_local const Converter converter("IBM437//TRANSLIT", "UTF-8");
  return converter;
}
const Converter& Cp437ToUtf8() {
  thread_local const Converter converter("UTF-8", "IBM437");
  return converter;
}

// Transliteration follows the LC_CTYPE of the calling thread; C.UTF-8 has
// the combining-letter rules (a with a macron becomes a) and is on every
// glibc system, so the result does not depend on the user's locale.
class TransliterationLocale {
 public:
  TransliterationLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (locale != nullptr) previous_ = uselocale(locale);
  }
  ~TransliterationLocale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  TransliterationLocale(const TransliterationLocale&) = delete;
  TransliterationLocale& operator=(const TransliterationLocale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// Runs `converter` over all of `in`, appending to `out`. Stops at the first
// byte it cannot convert; returns the number of input bytes consumed.
std::size_t ConvertSpan(const Converter& converter, std::string_view in, std::string& out) {
  char* in_ptr = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  std::array<char, 4096> buffer;
  while (in_left > 0) {
    char* out_ptr = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t result = iconv(converter.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    const int error = errno;
    out.append(buffer.data(), static_cast<std::size_t>(out_ptr - buffer.data()));
    if (result != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    break;  // EILSEQ or EINVAL: the caller deals with the character here
  }
  return in.size() - in_left;
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = DecodeOne(bytes.substr(pos), code_point);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string ConvertUtf8ToCp437(std::string_view utf8, int first_line,
                               std::vector<UnmappedCharacter>& unmapped) {
  std::string out;
  out.reserve(utf8.size());
  const Converter& exact = ExactToCp437();
  const Converter& transliterating = TransliteratingToCp437();
  int line = first_line;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // ASCII is the same in code page 437: copied as it stands, which is
    // most of any text and all of a large one.
    std::size_t ascii_end = pos;
    while (ascii_end < utf8.size() && static_cast<unsigned char>(utf8[ascii_end]) < 0x80) {
      line += utf8[ascii_end] == '\n';
      ++ascii_end;
    }
    out.append(utf8.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos >= utf8.size()) break;
    // The rest converts as it stands up to a character without an exact
    // form; only those go through transliteration, one at a time, so each
    // one without a form is known and located.
    exact.Reset();
    const std::size_t done = exact.ok() ? ConvertSpan(exact, utf8.substr(pos), out) : 0;
    for (std::size_t i = pos; i < pos + done; ++i) line += utf8[i] == '\n';
    pos += done;
    if (pos >= utf8.size()) break;
    if (static_cast<unsigned char>(utf8[pos]) < 0x80) continue;
    char32_t code_point = 0xFFFD;
    std::size_t length = DecodeOne(utf8.substr(pos), code_point);
    std::string replacement;
    bool mapped = false;
    if (length == 0) {
      length = 1;  // an invalid byte: no character to transliterate
    } else if (transliterating.ok()) {
      const TransliterationLocale c_utf8;
      transliterating.Reset();
      const std::size_t used = ConvertSpan(transliterating, utf8.substr(pos, length), replacement);
      // iconv gives "?" for a character its tables do not know.
      mapped = used == length && (replacement != "?" || code_point == '?');
    }
    if (mapped) {
      out += replacement;
    } else {
      out += '?';
      unmapped.push_back({line, code_point});
    }
    pos += length;
  }
  return out;
}

std::string ConvertCp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  const Converter& converter = Cp437ToUtf8();
  std::size_t pos = 0;
  while (pos < cp437.size()) {
    if (converter.ok()) {
      converter.Reset();
      pos += ConvertSpan(converter, cp437.substr(pos), out);
    }
    if (pos >= cp437.size()) break;
    // Every byte of the code page has a character, so this is only reached
    // without a working converter: keep the byte rather than lose it.
    out += cp437[pos++];
  }
  return out;
}

bool SurvivesUtf8RoundTrip(std::string_view cp437) {
  std::vector<UnmappedCharacter> unmapped;
  return ConvertUtf8ToCp437(NormaliseSourceText(ConvertCp437ToUtf8(cp437)), 1, unmapped) == cp437 &&
         unmapped.empty();
}

std::string NormaliseSourceText(std::string_view utf8) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (utf8.starts_with(kBom)) utf8.remove_prefix(kBom.size());
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
    out += utf8[i];
  }
  return out;
}

namespace {

// The names glibc gives the ASCII codeset of the C and POSIX locales.
bool IsAsciiCodeset(const std::string& codeset) {
  return codeset == "ANSI_X3.4-1968" || codeset == "ASCII" || codeset == "US-ASCII";
}

// `text` in `codeset` as UTF-8; false when some byte is no character there.
bool LocaleToUtf8(std::string_view text, const std::string& codeset, std::string& utf8) {
  const Converter converter("UTF-8", codeset.c_str());
  if (!converter.ok()) return false;
  return ConvertSpan(converter, text, utf8) == text.size();
}

}  // namespace

base::Status ConvertKeywordToCp437(std::string_view keyword, const std::string& codeset,
                                   std::string& cp437) {
  std::string utf8;
  if (codeset == "UTF-8" || (IsAsciiCodeset(codeset) && IsValidUtf8(keyword))) {
    utf8 = keyword;
  } else if (!LocaleToUtf8(keyword, codeset, utf8)) {
    return base::Status(base::kIllegalFunctionCall,
                        "the keyword \"" + Printable(keyword) + "\" is not " + codeset + " text");
  }
  if (!IsValidUtf8(utf8)) {
    return base::Status(base::kIllegalFunctionCall,
                        "the keyword \"" + Printable(keyword) + "\" is not UTF-8 text");
  }
  std::vector<UnmappedCharacter> unmapped;
  cp437 = ConvertUtf8ToCp437(utf8, 1, unmapped);
  if (!unmapped.empty()) {
    return base::Status(
        base::kIllegalFunctionCall,
        CodePointName(unmapped.front().code_point) + " has no form in the collection's code page");
  }
  return base::Status::Ok();
}

std::string CodePointName(char32_t code_point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
  return text;
}

namespace {

// Characters a terminal draws as nothing, or that reorder the text around
// them: in a message they would hide what is wrong with the source (a
// byte-order mark before "Number" in a --raw build) or disguise it.
bool Invisible(char32_t code_point) {
  return code_point == 0xFEFF ||                            // byte-order mark
         (code_point >= 0x200B && code_point <= 0x200F) ||  // zero widths, direction marks
         (code_point >= 0x2028 && code_point <= 0x202E) ||  // separators, embeddings
         (code_point >= 0x2060 && code_point <= 0x2069);    // joiner, isolates
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    const std::size_t length = DecodeOne(bytes.substr(pos), code_point);
    const bool control =
        code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point < 0xA0);
    if (length == 0 || control || Invisible(code_point)) {
      // The whole sequence, byte by byte: an invisible character shows as
      // the bytes a hex dump of the file would show.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i) {
        AppendEscaped(out, static_cast<unsigned char>(bytes[pos + i]));
      }
      pos += escaped;
      continue;
    }
    out.append(bytes.substr(pos, length));
    pos += length;
  }
  return out;
}

std::string PrintableCp437(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
    } else {
      out += ConvertCp437ToUtf8(std::string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace torvdb
