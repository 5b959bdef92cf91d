// Articles brought in from the formats a support team has (UTF-8 text,
// Markdown, HTML), built by torvdb and shown by the program in a real
// terminal: the screen is code page 437, so what the terminal shows must be
// the characters the sources held, not their UTF-8 bytes read as glyphs.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/pelmora_session.h"
#include "support/pty_terminal.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

std::string Padded(std::string text) {
  // Pads to 80 glyphs; every glyph here but the ASCII ones takes 2 bytes.
  size_t glyphs = 0;
  for (unsigned char c : text) glyphs += (c & 0xC0) != 0x80;
  text.append(80 - glyphs, ' ');
  return text;
}

TEST(ImportJourneyTest, Utf8MarkdownAndHtmlTitlesShowTheirOwnGlyphs) {
  PelmoraSession session;
  fs::create_directories(session / "in");
  WriteFile(session / "in/7.txt",
            "\xEF\xBB\xBFNumber: 7\r\nTitle: M\xC3\xBCller r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93 "
            "\xC2\xBD \xE2\x80\x9Cprinter\xE2\x80\x9D\r\nProduct: Caf\xC3\xA9\r\n"
            "Version: 1\r\nOS: Linux\r\n\r\nBody.\r\n");
  WriteFile(session / "in/8.md",
            "---\nnumber: 8\ntitle: \"Printer \xE2\x94\x80 Gr\xC3\xB6\xC3\x9F"
            "e\"\n"
            "product: Writer\nversion: 2\nos: Linux\n---\nThe *body*.\n");
  WriteFile(session / "in/9.html",
            "<!doctype html><html><head><title>Printer &amp; na&iuml;ve caf&eacute;</title>"
            "<meta name=\"number\" content=\"9\"><meta name=\"product\" content=\"Writer\">"
            "<meta name=\"version\" content=\"3\"><meta name=\"os\" content=\"Linux\">"
            "</head><body><p>Body.</p></body></html>\n");
  std::string output;
  ASSERT_EQ(session.RunTorvdb({"build", "in"}, &output), 0) << output;
  // The check mark has no form in code page 437: a warning names it.
  EXPECT_NE(output.find("U+2713"), std::string::npos) << output;

  auto term = session.Start();
  ASSERT_TRUE(term);
  ASSERT_TRUE(PelmoraSession::WaitForMenu(*term));
  term->SendKey(Key::kReturn);  // title search
  ASSERT_TRUE(term->WaitForRowText(4, "Enter text to search for: "));
  term->Type("printer\r");
  ASSERT_TRUE(term->WaitForRowText(25, "F1 to write out to file, ESC to quit"));
  term->Settle();

  // ProductIdx order: Café, then Writer 2, then Writer 3.
  EXPECT_EQ(term->RowText(3), Padded("Q7      Müller résumé ? ½ \"printer\""));
  EXPECT_EQ(term->RowText(4), Padded("        Café for Linux 1"));
  EXPECT_EQ(term->RowText(5), Padded("Q8      Printer ─ Größe"));
  EXPECT_EQ(term->RowText(7), Padded("Q9      Printer & naïve café"));
}

}  // namespace
}  // namespace testing_support
