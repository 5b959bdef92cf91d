#include "intake/encoding.h"

#include <gtest/gtest.h>

namespace intake {
namespace {

// UTF-8 in, code page 437 out, and what has no form there.
TEST(EncodingTest, Utf8ToCp437Cases) {
  const struct {
    const char* what;
    std::string utf8;
    std::string cp437;
    std::vector<UnmappedCharacter> unmapped;
  } kCases[] = {
      {"ASCII stays", "Printer stops\tafter ~page 1\n", "Printer stops\tafter ~page 1\n", {}},
      {"Latin-1 letters",
       "M\u00fcller r\u00e9sum\u00e9 \u00c5 \u00f1",
       "M\x81ller r\x82sum\x82 \x8f \xa4",
       {}},
      {"box drawing and blocks",
       "\u250c\u2500\u2510\u2502\u2551\u2588\u2591",
       "\xda\xc4\xbf\xb3\xba\xdb\xb0",
       {}},
      {"curly quotes become plain ones", "\u201cit\u2019s\u201d", "\"it's\"", {}},
      {"dashes and ellipsis become plain forms", "a\u2013b\u2014c\u2026", "a-b--c...", {}},
      {"copyright sign transliterated", "\u00a9 2024", "(C) 2024", {}},
      {"letters with marks lose them", "\u0101\u0107", "ac", {}},
      {"greek and maths of the code page",
       "\u03b1\u00df\u03c0\u221e\u00b1",
       "\xe0\xe1\xe3\xec\xf1",
       {}},
      {"emoji has no form",
       "ok \U0001F600\nline \u2713",
       "ok ?\nline ?",
       {{1, 0x1F600}, {2, 0x2713}}},
      {"a question mark is no loss", "why?", "why?", {}},
      {"pilcrow and section sign are glyphs of the code page",
       "\u00b6 1 \u00a7 2",
       "\x14 1 \x15 2",
       {}},
      {"Cyrillic in Latin letters",
       "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440",
       "Privet, mir",
       {}},
      {"Greek: the code page's letters, the rest spelt",
       "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 \u03a9",
       "K\xe0lim\x65r\xe0 \xea",
       {}},
      {"a bullet is no glyph of the text: its plain form", "\u2022 item", "o item", {}},
      {"every Unicode blank is a space",
       "Appendix\u00a0L.\u00a0Acronyms 10\u202f000 a\u2002b\u2003c\u2009d\u2007e\u200af"
       "\u3000g\u205fh\u1680i",
       "Appendix L. Acronyms 10 000 a b c d e f g h i",
       {}},
      {"stand-ins hold only what the field types",
       "\u043f\u043e\u043b\u044c\u0437\u043e\u0432\u0430\u0442\u0435\u043b\u044f "
       "\u044a\u044b\u044d \u0161\u00e6",
       "polzovatelya ye s\x91",
       {}},
      {"control characters stay",
       std::string("a\x01\x1b\x7f", 4) + std::string(1, '\0'),
       std::string("a\x01\x1b\x7f", 4) + std::string(1, '\0'),
       {}},
      {"CR LF is not this function's business", "a\r\nb", "a\r\nb", {}},
      {"invalid bytes are reported as U+FFFD",
       "a\xff\nb\xc3",
       "a?\nb?",
       {{1, 0xFFFD}, {2, 0xFFFD}}},
  };
  for (const auto& c : kCases) {
    std::vector<UnmappedCharacter> unmapped;
    EXPECT_EQ(ConvertUtf8ToCp437(c.utf8, 1, unmapped), c.cp437) << c.what;
    EXPECT_EQ(unmapped, c.unmapped) << c.what;
  }
}

// A keyword as a shell hands it over, in the locale's encoding.
TEST(EncodingTest, KeywordsConvertAsTheBuildDoes) {
  const struct {
    const char* what;
    std::string codeset;
    std::string typed;
    std::string cp437;  // empty: refused
    std::string error;
  } kCases[] = {
      {"plain ASCII", "UTF-8", "GIT_DIR a[0] HEAD~1", "GIT_DIR a[0] HEAD~1", ""},
      {"accents in UTF-8", "UTF-8", "r\u00e9sum\u00e9", "r\x82sum\x82", ""},
      {"a pasted en dash finds the stored dash", "UTF-8", "Error \u2013 42", "Error - 42", ""},
      {"a pilcrow and a section sign are the glyphs the build stored", "UTF-8", "\u00a7 3 \u00b6",
       "\x15 3 \x14", ""},
      {"Cyrillic as the build spells it", "UTF-8", "\u041f\u0440\u0438\u0432\u0435\u0442", "Privet",
       ""},
      {"accents in Latin-1", "ISO-8859-1", "r\xe9sum\xe9", "r\x82sum\x82", ""},
      {"UTF-8 under the C locale", "ANSI_X3.4-1968", "caf\u00e9", "caf\x82", ""},
      {"no form names the character", "UTF-8", "ok \U0001F600", "",
       "U+1F600 has no form in the collection's code page"},
      {"not UTF-8", "UTF-8", "caf\xe9", "", "the keyword \"caf\\xe9\" is not UTF-8 text"},
      {"not ASCII", "ANSI_X3.4-1968", "caf\xe9", "",
       "the keyword \"caf\\xe9\" is not ANSI_X3.4-1968 text"},
  };
  for (const auto& c : kCases) {
    std::string cp437;
    const base::Status status = ConvertKeywordToCp437(c.typed, c.codeset, cp437);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << c.what << ": " << status.Message();
      EXPECT_EQ(cp437, c.cp437) << c.what;
    } else {
      EXPECT_EQ(status.code(), base::kIllegalFunctionCall) << c.what;
      EXPECT_EQ(status.detail(), c.error) << c.what;
    }
  }
}

// The glyphs of the low codes and the house are characters of a text: each
// one is stored as its byte and comes back as itself, while the layout
// controls keep their meaning.
TEST(EncodingTest, GlyphsOfTheLowCodesAreStoredAsTheirBytes) {
  std::string utf8;
  std::string cp437;
  for (int b = 1; b < 0x80; ++b) {
    const bool glyph = (b <= 6 || b == 8 || (b >= 14 && b <= 27) || b == 127);
    if (!glyph) continue;
    utf8 += base::EncodeUtf8(base::Cp437ToUnicode(static_cast<uint8_t>(b)));
    cp437 += static_cast<char>(b);
  }
  std::vector<UnmappedCharacter> unmapped;
  EXPECT_EQ(ConvertUtf8ToCp437(utf8, 1, unmapped), cp437);
  EXPECT_TRUE(unmapped.empty());
  EXPECT_EQ(ConvertCp437ToUtf8(cp437), utf8);
  EXPECT_EQ(ConvertCp437ToUtf8("a\tb\r\nc\x07\x1c"), "a\tb\r\nc\x07\x1c");
}

// Russian manual pages, the case where every letter lacks a form: each is
// spelt in Latin letters, nothing becomes "?", and line numbers still come
// right for what has no form at all.
TEST(EncodingTest, RussianTextIsSpeltInLatinLetters) {
  const std::string page =
      "\u0418\u041c\u042f\n"
      "    ls \u2014 \u0432\u044b\u0432\u043e\u0434 \u0441\u043e\u0434\u0435\u0440\u0436"
      "\u0438\u043c\u043e\u0433\u043e \u043a\u0430\u0442\u0430\u043b\u043e\u0433\u0430\n"
      "\u00ab\u0401\u0436\u0438\u043a\u00bb \u2116 5 \U0001F600\n";
  std::string text;
  for (int i = 0; i < 2000; ++i) text += page;
  std::vector<UnmappedCharacter> unmapped;
  const std::string cp437 = ConvertUtf8ToCp437(text, 1, unmapped);
  const std::string expected_page =
      "IMYA\n"
      "    ls -- vyvod soderzhimogo kataloga\n"
      "\xaeYOzhik\xaf No 5 ?\n";
  ASSERT_EQ(cp437.substr(0, expected_page.size()), expected_page);
  EXPECT_EQ(cp437.size(), expected_page.size() * 2000);
  ASSERT_EQ(unmapped.size(), 2000u);
  EXPECT_EQ(unmapped[0], (UnmappedCharacter{3, 0x1F600}));
  EXPECT_EQ(unmapped[1999], (UnmappedCharacter{6000, 0x1F600}));
}

TEST(EncodingTest, UnmappedLinesCountFromTheFirstLine) {
  std::vector<UnmappedCharacter> unmapped;
  ConvertUtf8ToCp437("a\nb\n\U0001F600", 10, unmapped);
  EXPECT_EQ(unmapped, (std::vector<UnmappedCharacter>{{12, 0x1F600}}));
}

TEST(EncodingTest, EveryCp437ByteSurvivesUtf8AndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = ConvertCp437ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(ConvertCp437ToUtf8("\x81\xb3\xdb"), "\u00fc\u2502\u2588");
  std::vector<UnmappedCharacter> unmapped;
  // But 0xFF: its glyph is a no-break space, and every blank comes in as a
  // space, so an article holding one is exported in the exact form.
  std::string back = all;
  back.back() = ' ';
  EXPECT_EQ(ConvertUtf8ToCp437(utf8, 1, unmapped), back);
  EXPECT_TRUE(unmapped.empty());
  EXPECT_TRUE(SurvivesUtf8RoundTrip(all.substr(0, 255)));
  EXPECT_FALSE(SurvivesUtf8RoundTrip(all));
  // A byte-order mark's bytes in code page 437 are three box characters, no
  // mark: they survive at the start too.
  EXPECT_TRUE(SurvivesUtf8RoundTrip("\xEF\xBB\xBFtext"));
  EXPECT_FALSE(SurvivesUtf8RoundTrip("line\r\nnext"));
  EXPECT_TRUE(SurvivesUtf8RoundTrip("lone\rcarriage return"));
}

TEST(EncodingTest, NormaliseDropsTheLeadingMarkAndCrLf) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"\xEF\xBB\xBFNumber: 1\r\n", "Number: 1\n"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},  // only at the start
      {"a\r\r\nb\rc\r", "a\r\nb\rc\r"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(NormaliseSourceText(c.in), c.out) << c.in;
}

TEST(EncodingTest, ValidUtf8) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("plain"));
  EXPECT_TRUE(IsValidUtf8("\u00e9\u2502\U0001F600"));
  EXPECT_FALSE(IsValidUtf8("\xe9t\xe9"));         // Latin-1
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(IsValidUtf8("\xe2\x94"));          // cut short
  EXPECT_FALSE(IsValidUtf8("\x80"));              // stray continuation
  // Past runs of ASCII read eight bytes at a time, at every place in a word.
  for (std::size_t run = 0; run < 20; ++run) {
    const std::string ascii(run, 'a');
    EXPECT_TRUE(IsValidUtf8(ascii + "\u00e9" + ascii)) << run;
    EXPECT_FALSE(IsValidUtf8(ascii + "\xe9" + ascii)) << run;
    EXPECT_FALSE(IsValidUtf8(ascii + "\xe2\x94")) << run;
  }
}

TEST(EncodingTest, MessagesNeverCarryRawBytes) {
  EXPECT_EQ(Printable("R\u00e9sum\u00e9 \\ ok"), "R\u00e9sum\u00e9 \\ ok");
  EXPECT_EQ(Printable(std::string("\x1b[2J\x00\x8b\xff\xc3", 8)), "\\x1b[2J\\x00\\x8b\\xff\\xc3");
  EXPECT_EQ(Printable("\u0085"), "\\xc2\\x85");  // a C1 control
  // Invisible in a message, so shown as the bytes they are.
  EXPECT_EQ(Printable("\xEF\xBB\xBFNumber"), "\\xef\\xbb\\xbfNumber");
  EXPECT_EQ(Printable("a\u200Bb\u202Ec\u2066d"),
            "a\\xe2\\x80\\x8bb\\xe2\\x80\\xaec\\xe2\\x81\\xa6d");
  EXPECT_EQ(PrintableCp437("M\x81ller\x07\x7f\x14"), "M\u00fcller\\x07\u2302\u00b6");
  EXPECT_EQ(CodePointName(0xE9), "U+00E9");
  EXPECT_EQ(CodePointName(0x1F600), "U+1F600");
}

}  // namespace
}  // namespace intake
