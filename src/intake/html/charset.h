// The character set of an HTML page, found and decoded as a browser does:
//
//   1. a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) wins;
//   2. else <meta charset="..."> or <meta http-equiv="content-type"
//      content="...; charset=..."> in the page's head (the first one found
//      before <body>, within the first 64 KiB);
//   3. else UTF-8 when the bytes are valid UTF-8, windows-1252 when not.
//
// Labels are read as the web reads them: ISO-8859-1, ASCII and Latin-1 name
// windows-1252, a UTF-16 label in a meta tag means UTF-8 (the tag itself
// could not have been read otherwise), Shift_JIS is windows-31j, and so on.
// A label iconv does not know counts as no declaration. Decoding is iconv's.
#pragma once

#include <string>
#include <string_view>

namespace intake {

struct DecodedPage {
  std::string utf8;     // the page in UTF-8, without its byte-order mark
  std::string charset;  // the iconv name it was decoded from ("UTF-8", "WINDOWS-1252")
};

// `bytes`, a whole HTML page, in UTF-8. A byte sequence that is invalid in
// the page's character set becomes U+FFFD, as a browser shows it; decoding
// never fails.
DecodedPage DecodeHtmlPage(std::string_view bytes);

// The same without a copy where none is needed: `bytes` after a UTF-8 mark,
// when they are UTF-8 by mark, declaration or content and valid; else the
// decoded text, kept in `storage`. Sets `charset` when given.
std::string_view DecodeHtmlPage(std::string_view bytes, std::string& storage,
                                std::string* charset = nullptr);

// The charset label a page declares in its head ("iso-8859-1"), as written
// and lower-cased; empty when it declares none. Exposed for the tests.
std::string DeclaredCharset(std::string_view bytes);

}  // namespace intake
