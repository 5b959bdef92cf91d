// The character set of a page, found as a browser finds it.
#include "intake/html/charset.h"

#include <gtest/gtest.h>

namespace intake {
namespace {

TEST(HtmlCharsetTest, TheMarkThenTheDeclarationThenTheBytes) {
  const struct {
    std::string bytes;
    std::string utf8;     // the decoded text
    std::string charset;  // what it was decoded from
  } kCases[] = {
      // A byte-order mark wins over any declaration, and goes.
      {"\xEF\xBB\xBF<meta charset=latin1>\xC3\xA9", "<meta charset=latin1>\xC3\xA9", "UTF-8"},
      {std::string("\xFE\xFF\0<\0p\0>\0\xE9", 10), "<p>\xC3\xA9", "UTF-16BE"},
      // The declaration, in its three forms; ISO-8859-1 is windows-1252.
      {"<meta charset=\"ISO-8859-1\">\x93\xE9\x94",
       "<meta charset=\"ISO-8859-1\">\xE2\x80\x9C\xC3\xA9\xE2\x80\x9D", "WINDOWS-1252"},
      {"<meta charset='koi8-r'>\xF0", "<meta charset='koi8-r'>\xD0\x9F", "KOI8-R"},
      {"<META HTTP-EQUIV=content-type CONTENT='text/html;charset = iso-8859-15'>\xA4",
       "<META HTTP-EQUIV=content-type CONTENT='text/html;charset = iso-8859-15'>\xE2\x82\xAC",
       "ISO-8859-15"},
      // Attributes in any order; a ">" inside a quoted value ends no tag.
      {"<link title='a>b'><meta content=\"text/html; charset=windows-1251\" "
       "http-equiv=\"Content-Type\">\xCF",
       "<link title='a>b'><meta content=\"text/html; charset=windows-1251\" "
       "http-equiv=\"Content-Type\">\xD0\x9F",
       "WINDOWS-1251"},
      // A declaration in a comment or past <body> is none; nor is a content
      // type without http-equiv.
      {"<!-- <meta charset=koi8-r> --><p>\xC3\xA9", "<!-- <meta charset=koi8-r> --><p>\xC3\xA9",
       "UTF-8"},
      {"<body><meta charset=koi8-r>\xE9", "<body><meta charset=koi8-r>\xC3\xA9", "WINDOWS-1252"},
      {"<meta content='text/html; charset=koi8-r'>\xE9",
       "<meta content='text/html; charset=koi8-r'>\xC3\xA9", "WINDOWS-1252"},
      // No declaration: UTF-8 when it is, else windows-1252.
      {"<p>caf\xC3\xA9", "<p>caf\xC3\xA9", "UTF-8"},
      {"<p>caf\xE9", "<p>caf\xC3\xA9", "WINDOWS-1252"},
      // A label nobody knows counts as none; a UTF-16 label in a tag that
      // was read as ASCII means UTF-8.
      {"<meta charset=x-unheard-of>\xE9", "<meta charset=x-unheard-of>\xC3\xA9", "WINDOWS-1252"},
      {"<meta charset=utf-16>\xC3\xA9", "<meta charset=utf-16>\xC3\xA9", "UTF-8"},
      {"<meta charset=UTF-8//TRANSLIT>\xE9", "<meta charset=UTF-8//TRANSLIT>\xC3\xA9",
       "WINDOWS-1252"},
      // Bytes the character set has no meaning for become U+FFFD.
      {"<meta charset=utf-8>a\xFF"
       "b",
       "<meta charset=utf-8>a\xEF\xBF\xBD"
       "b",
       "UTF-8"},
      {"<p>\x81\xE9", "<p>\xEF\xBF\xBD\xC3\xA9", "WINDOWS-1252"},
      {"<meta charset=shift_jis>\x82", "<meta charset=shift_jis>\xEF\xBF\xBD", "CP932"},
  };
  for (const auto& c : kCases) {
    const DecodedPage page = DecodeHtmlPage(c.bytes);
    EXPECT_EQ(page.utf8, c.utf8) << c.bytes;
    EXPECT_EQ(page.charset, c.charset) << c.bytes;
  }
}

TEST(HtmlCharsetTest, ADeclarationIsLookedForOnlyInTheHead) {
  const std::string padding(70 * 1024, ' ');
  EXPECT_EQ(DeclaredCharset("<meta charset=koi8-r>"), "koi8-r");
  // A head with a long style before its declaration: still read.
  EXPECT_EQ(
      DeclaredCharset("<style>" + std::string(60 * 1024, 'p') + "</style><meta charset=koi8-r>"),
      "koi8-r");
  EXPECT_EQ(DeclaredCharset("<title>x</title><meta charset=' Latin1 '>"), "latin1");
  EXPECT_EQ(DeclaredCharset(padding + "<meta charset=koi8-r>"), "");
  EXPECT_EQ(DeclaredCharset("<meta charset="), "");
}

// A page in a legacy character set whose text outgrows the decoder's
// buffer many times over: every byte is decoded, none taken for a bad one.
TEST(HtmlCharsetTest, ALargeLegacyPageDecodesWhole) {
  std::string bytes = "<meta charset=windows-1252><p>";
  std::string utf8 = bytes;
  for (int i = 0; i < 30000; ++i) {
    bytes += i % 7 == 0 ? "a\xE9" : "\x93\xE9";
    utf8 += i % 7 == 0 ? "a\xC3\xA9" : "\xE2\x80\x9C\xC3\xA9";
  }
  const DecodedPage page = DecodeHtmlPage(bytes);
  EXPECT_EQ(page.charset, "WINDOWS-1252");
  EXPECT_EQ(page.utf8.size(), utf8.size());
  EXPECT_TRUE(page.utf8 == utf8);
  EXPECT_EQ(page.utf8.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace intake
