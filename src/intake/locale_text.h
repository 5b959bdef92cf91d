// Code page 437 text in the encoding of a locale, for a terminal or a file
// that is not UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace intake {

// Converts code page 437 text to the encoding of a locale: to UTF-8 as
// encoding.h does (glyphs for the bytes 1 to 31 and 127 but the layout
// controls), to any other encoding from there through iconv with
// transliteration, a character it cannot show becoming "?". No output byte
// is a control the text did not hold as one.
class Cp437Converter {
 public:
  // `codeset` as iconv names it ("UTF-8", "ISO-8859-1"). A codeset iconv
  // does not know leaves the converter passing ASCII and the layout
  // controls and turning every other byte into "?".
  explicit Cp437Converter(const std::string& codeset);
  ~Cp437Converter();
  Cp437Converter(const Cp437Converter&) = delete;
  Cp437Converter& operator=(const Cp437Converter&) = delete;

  // `cp437` in the target encoding. Every byte of the input is converted
  // as a character: callers escape control bytes first where they matter.
  std::string Convert(std::string_view cp437);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;  // null for UTF-8
};

}  // namespace intake
