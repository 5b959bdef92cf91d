#include "intake/encoding.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <unordered_map>

#include "base/text.h"

namespace intake {
namespace {

// One iconv conversion descriptor, closed with the object.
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

// Runs the calling thread under `locale` for the object's life.
class ScopedLocale {
 public:
  explicit ScopedLocale(locale_t locale) {
    if (locale != nullptr) previous_ = uselocale(locale);
  }
  ~ScopedLocale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

// What a stand-in may hold: what the search field takes (a blank, the
// punctuation from "!" to "@", digits, letters of either case) and the
// code page's own letters. The marks transliteration spells signs and
// accents with ("`" for a soft sign, "^" and "~") no keyword can hold,
// and would split the word they stand in: they are dropped, so
// "pol`zovatelya" is stored as "polzovatelya".
bool Typeable(uint8_t byte) {
  return (byte >= 0x20 && byte <= 0x5A) || (byte >= 'a' && byte <= 'z') ||
         (byte >= 0x80 && byte <= 0xA5) || byte == 0xE1;
}

// The stand-ins for the characters code page 437 has no form for, found
// once per character and thread. Transliteration follows the thread's
// LC_CTYPE, so it runs under fixed locales whatever the user's, and a build
// gives the same bytes on every machine: C.UTF-8 first (a with a macron
// becomes a, a smiling face ":)", a square-metre sign "m" and the code
// page's own "²"), then C, whose table spells Cyrillic and Greek in Latin letters
// ("Privet"). For Greek, C comes first: C.UTF-8 knows only the accents to
// strip and reads a mu as "u".
class Transliterator {
 public:
  struct Form {
    std::string cp437;
    bool found = false;
  };

  // A text's characters are mostly below U+10000: those find their form in
  // two loads, the rest through a hash.
  const Form& Of(char32_t code_point) {
    if (code_point >= kFlat) {
      const auto known = rare_.find(code_point);
      if (known != rare_.end()) return known->second;
      return rare_.emplace(code_point, Find(code_point)).first->second;
    }
    if (flat_.empty()) flat_.assign(kFlat, -1);
    int32_t& slot = flat_[code_point];
    if (slot < 0) {
      slot = static_cast<int32_t>(forms_.size());
      forms_.push_back(Find(code_point));
    }
    return forms_[static_cast<std::size_t>(slot)];
  }

 private:
  Form Find(char32_t code_point) const {
    if (!converter_.ok()) return {};
    const std::string utf8 = base::EncodeUtf8(code_point);
    static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    static const locale_t kC = newlocale(LC_CTYPE_MASK, "C", nullptr);
    const bool greek = code_point >= 0x0370 && code_point <= 0x03FF;
    for (const locale_t locale : {greek ? kC : kUtf8, greek ? kUtf8 : kC}) {
      if (locale == nullptr) continue;
      const ScopedLocale scoped(locale);
      converter_.Reset();
      Form form;
      // iconv gives "?" for a character its tables do not know; one that
      // transliterates to nothing (a zero-width space) is dropped.
      if (ConvertSpan(converter_, utf8, form.cp437) == utf8.size() && form.cp437 != "?") {
        form.found = true;
        std::erase_if(form.cp437, [](char c) { return !Typeable(static_cast<uint8_t>(c)); });
        return form;
      }
    }
    return {};
  }

  static constexpr char32_t kFlat = 0x10000;
  Converter converter_{"IBM437//TRANSLIT", "UTF-8"};
  std::vector<int32_t> flat_;  // index into forms_ by code point, -1 when not looked up
  std::deque<Form> forms_;     // a deque: a form stays where it is while others join
  std::unordered_map<char32_t, Form> rare_;
};

Transliterator& ThreadTransliterator() {
  thread_local Transliterator transliterator;
  return transliterator;
}

// The blanks of Unicode other than the space itself: no-break, en and em,
// thin, hair, figure, narrow no-break, ideographic and the like. They are
// blanks to a reader, so they are blanks to a search too (code page 437's
// own no-break space, 0xFF, is a character no keyword holds).
bool IsUnicodeBlank(char32_t c) {
  return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string ConvertUtf8ToCp437(std::string_view utf8, int first_line,
                               std::vector<UnmappedCharacter>& unmapped) {
  std::string out;
  out.reserve(utf8.size());
  Transliterator& transliterator = ThreadTransliterator();
  // Lines are counted only up to a character without a form, so a text
  // without one is read once.
  int line = first_line;
  std::size_t counted = 0;
  const auto no_form = [&](std::size_t pos, char32_t code_point) {
    line += static_cast<int>(std::count(utf8.begin() + counted, utf8.begin() + pos, '\n'));
    counted = pos;
    out += '?';
    unmapped.push_back({line, code_point});
  };
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    // ASCII is the same in code page 437: most of any text, copied as it stands.
    const std::size_t ascii_end = pos + base::AsciiPrefix(utf8.substr(pos));
    out.append(utf8.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos >= utf8.size()) break;
    char32_t code_point = 0xFFFD;
    const std::size_t length = base::DecodeUtf8(utf8.substr(pos), code_point);
    if (length == 0) {  // an invalid byte: no character to transliterate
      no_form(pos++, 0xFFFD);
      continue;
    }
    if (IsUnicodeBlank(code_point)) {
      out += ' ';
    } else if (const std::optional<uint8_t> byte = base::UnicodeToCp437Text(code_point)) {
      out += static_cast<char>(*byte);
    } else if (const Transliterator::Form& form = transliterator.Of(code_point); form.found) {
      out += form.cp437;
    } else {
      no_form(pos, code_point);
    }
    pos += length;
  }
  return out;
}

std::string ConvertCp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 2);
  // Printable ASCII is the same in both: copy its runs whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const char c = cp437[i];
    if (c >= 0x20 && c < 0x7F) continue;
    out.append(cp437.substr(run, i - run));
    out += base::Cp437TextUtf8(static_cast<uint8_t>(c));
    run = i + 1;
  }
  out.append(cp437.substr(run));
  return out;
}

bool SurvivesUtf8RoundTrip(std::string_view cp437) {
  std::vector<UnmappedCharacter> unmapped;
  return ConvertUtf8ToCp437(NormaliseSourceText(ConvertCp437ToUtf8(cp437)), 1, unmapped) == cp437 &&
         unmapped.empty();
}

bool IsKnownEncoding(std::string_view name) {
  return !name.empty() && Converter("UTF-8", std::string(name).c_str()).ok();
}

bool IsCp437Name(std::string_view name) {
  std::string upper;
  for (const char c : name) upper += base::UpperCase(c);
  return upper == "CP437" || upper == "IBM437" || upper == "437" || upper == "CP-437" ||
         upper == "IBM-437";
}

bool DecodeText(std::string_view bytes, std::string_view name, std::string& utf8,
                std::size_t& bad_offset) {
  bad_offset = std::string_view::npos;
  const Converter converter("UTF-8", std::string(name).c_str());
  if (name.empty() || !converter.ok()) return false;
  utf8.clear();
  utf8.reserve(bytes.size() + bytes.size() / 4);
  const std::size_t done = ConvertSpan(converter, bytes, utf8);
  if (done == bytes.size()) return true;
  bad_offset = done;
  return false;
}

std::string DecodeWindows1252(std::string_view bytes) {
  // 0x80 to 0x9F; the rest of the code page is Latin-1.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      base::AppendUtf8(out, c < 0xA0 ? kHigh[c - 0x80] : c);
    }
  }
  return out;
}

std::string NormaliseSourceText(std::string_view utf8) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (utf8.starts_with(kBom)) utf8.remove_prefix(kBom.size());
  std::string out;
  out.reserve(utf8.size());
  // Copied a run at a time up to each CR LF's CR: every source's text comes
  // through here.
  std::size_t from = 0;
  for (std::size_t cr = utf8.find("\r\n"); cr != std::string_view::npos;
       cr = utf8.find("\r\n", cr + 2)) {
    out.append(utf8.substr(from, cr - from));
    from = cr + 1;
  }
  out.append(utf8.substr(from));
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

// Characters a terminal draws as nothing, or that reorder the text around
// them (base::IsInvisibleFormat), are escaped like controls: in a message
// they would hide what is wrong with the source (a byte-order mark before
// "Number" in a --raw build) or disguise it.
std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(bytes.substr(pos), code_point);
    const bool control =
        code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point < 0xA0);
    if (length == 0 || control || base::IsInvisibleFormat(code_point)) {
      // The whole sequence, byte by byte: an invisible character shows as
      // the bytes a hex dump of the file would show.
      const std::size_t escaped = length == 0 ? 1 : length;
      for (std::size_t i = 0; i < escaped; ++i) {
        base::AppendHexEscape(out, static_cast<unsigned char>(bytes[pos + i]));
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
  for (const char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (base::IsCp437Control(byte)) {
      base::AppendHexEscape(out, byte);
    } else {
      out += base::Cp437TextUtf8(byte);
    }
  }
  return out;
}

std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

}  // namespace intake
