#include "intake/locale_text.h"

#include <errno.h>
#include <iconv.h>

#include "base/text.h"
#include "intake/encoding.h"

namespace intake {
namespace {

// A code page 437 text without a converter: ASCII and the controls pass,
// every glyph of the other bytes is "?".
std::string AsciiOnly(std::string_view cp437) {
  std::string converted;
  converted.reserve(cp437.size());
  for (const char c : cp437) {
    const bool ascii = (c >= 0x20 && c < 0x7F) || base::IsCp437Control(static_cast<uint8_t>(c));
    converted += ascii ? c : '?';
  }
  return converted;
}

}  // namespace

struct Cp437Converter::Handle {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  bool usable() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

Cp437Converter::Cp437Converter(const std::string& codeset) {
  if (codeset == "UTF-8") return;
  handle_ = std::make_unique<Handle>();
  // From UTF-8, not from the code page: iconv's code page 437 has control
  // characters where the text has the glyphs of 1 to 31 and 127.
  handle_->cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
}

Cp437Converter::~Cp437Converter() {
  if (handle_ != nullptr && handle_->usable()) iconv_close(handle_->cd);
}

std::string Cp437Converter::Convert(std::string_view cp437) {
  if (handle_ == nullptr) return ConvertCp437ToUtf8(cp437);
  if (!handle_->usable()) return AsciiOnly(cp437);
  const std::string utf8 = ConvertCp437ToUtf8(cp437);
  iconv(handle_->cd, nullptr, nullptr, nullptr, nullptr);
  // A transliteration may take several bytes; the buffer grows for it.
  std::string converted(utf8.size() + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* out = converted.data() + used;
    std::size_t out_left = converted.size() - used;
    const std::size_t result = iconv(handle_->cd, &in, &in_left, &out, &out_left);
    used = converted.size() - out_left;
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG || used == converted.size()) {
      converted.resize(converted.size() * 2);
      continue;
    }
    // A character the target has no form for, even transliterated: one "?"
    // for all of its bytes.
    char32_t code_point = 0;
    const std::size_t length = base::DecodeUtf8(std::string_view(in, in_left), code_point);
    converted[used++] = '?';
    in += length == 0 ? 1 : length;
    in_left -= length == 0 ? 1 : length;
  }
  converted.resize(used);
  return converted;
}

}  // namespace intake
