// The record forms torvdb prints: escapes, the locale's encoding, TSV and
// JSON Lines read back by a JSON parser.
#include "output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace torvdb {
namespace {

// Bytes a hostile collection might hold in a title: ESC sequences (a colour,
// an OSC that sets the window title), a bell, a tab, CP437 letters and box
// lines.
const std::string kHostileTitle = "A\x1b[31mred\x1b]0;owned\x07 \t\x7f end";

// The one rule of the text forms, --lines and show --origin, for text in
// the output's encoding: a backslash doubled; each byte of a control, of an
// invisible character and (in UTF-8) of no character as \xNN.
TEST(OutputTest, OneEscapingRule) {
  const struct {
    std::string text;
    bool utf8;
    bool keep_tab;
    std::string shown;
  } kCases[] = {
      {"C:\\DOS\\x41", true, false, "C:\\\\DOS\\\\x41"},
      {"a\x1b[31m\x07\x7f\r\n", true, false, "a\\x1b[31m\\x07\\x7f\\x0d\\x0a"},
      {"tab\there", true, false, "tab\\x09here"},
      {"tab\there", true, true, "tab\there"},
      {std::string("nul\0", 4), true, false, "nul\\x00"},
      // C1 controls as UTF-8 pairs; a byte of no character; a cut sequence.
      {"\xc2\x9b"
       "2J \x9b \xe9t\xe9 \xe2\x94",
       true, false, "\\xc2\\x9b2J \\x9b \\xe9t\\xe9 \\xe2\\x94"},
      // Characters stay, invisible ones do not: U+2060, a zero width space,
      // a right-to-left override, a byte-order mark, a soft hyphen.
      {"caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80", true, false,
       "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80"},
      {"a\u2060b\u200bc\u202ed\ufeffe\u00adf", true, false,
       "a\\xe2\\x81\\xa0b\\xe2\\x80\\x8bc\\xe2\\x80\\xaed\\xef\\xbb\\xbfe\\xc2\\xadf"},
      // An 8-bit encoding: C1 bytes escaped, every other byte a character.
      {"M\xfcller \x9b"
       "2J \\",
       false, false, "M\xfcller \\x9b2J \\\\"},
      {"", true, false, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Escaped(c.text, c.utf8, c.keep_tab), c.shown) << c.shown;
  }
}

TEST(OutputTest, TerminalSafeStopsC1ControlsInEitherEncoding) {
  // CSI and OSC as C1 controls: C2 9B / C2 9D in UTF-8, 9B / 9D in 8 bits.
  EXPECT_EQ(TerminalSafe("a\xc2\x9b"
                         "31m\xc2\x9d"
                         "0;x\x07 \xc3\xa9\n",
                         true),
            "a\\xc2\\x9b31m\\xc2\\x9d0;x\\x07 \xc3\xa9\n");
  EXPECT_EQ(TerminalSafe("a\x9b"
                         "31m\x1b[0m\xe9\tb\r\n",
                         false),
            "a\\x9b31m\\x1b[0m\xe9\tb\r\n");
}

// Under UTF-8 a byte that is part of no character is escaped too: a lone
// 9B reads as CSI to a terminal that takes 8-bit controls.
TEST(OutputTest, TerminalSafeUnderUtf8EscapesBytesOfNoCharacter) {
  EXPECT_EQ(TerminalSafe("a\x9b"
                         "2J \xe9t\xe9 \xe2\x94\x80 \xf0\x9f\x98\x80",
                         true),
            "a\\x9b2J \\xe9t\\xe9 \xe2\x94\x80 \xf0\x9f\x98\x80");
  TerminalStream stream(true);
  std::string shown = stream.Next("box \xe2\x94");
  shown += stream.Next("\x80 face \xf0\x9f");
  shown += stream.Next("\x98\x80.");
  shown += stream.Finish();
  EXPECT_EQ(shown, "box \xe2\x94\x80 face \xf0\x9f\x98\x80.");
}

TEST(OutputTest, TerminalStreamCatchesAPairSplitBetweenPieces) {
  TerminalStream stream(true);
  std::string shown = stream.Next("csi \xc2");
  shown += stream.Next(
      "\x9b"
      "2J \xc3\xa9 \xc2");
  shown += stream.Finish();
  // A lead byte that nothing follows is no character either.
  EXPECT_EQ(shown, "csi \\xc2\\x9b2J \xc3\xa9 \\xc2");
}

TEST(OutputTest, Cp437TextInTheLocalesEncoding) {
  const std::string title = "M\x81ller r\x82sum\x82 \xc9\xcd\xbb \xe1";  // Müller résumé ╔═╗ ß
  EXPECT_EQ(Cp437Converter("UTF-8").Convert(title),
            "M\xc3\xbcller r\xc3\xa9sum\xc3\xa9 \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\x9f");
  // Latin-1 has the letters, not the box lines.
  const std::string latin1 = Cp437Converter("ISO-8859-1").Convert(title);
  EXPECT_EQ(latin1.substr(0, 14), "M\xfcller r\xe9sum\xe9 ");
  // Every byte of a text in Latin-1: the pilcrow and the section sign are
  // its own, and nothing lands on a C1 control or on a control the text
  // did not hold as one.
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  const std::string all_latin1 = Cp437Converter("ISO-8859-1").Convert(every);
  for (std::size_t i = 0; i < all_latin1.size(); ++i) {
    const auto byte = static_cast<unsigned char>(all_latin1[i]);
    EXPECT_FALSE(byte >= 0x80 && byte <= 0x9f) << i;
  }
  EXPECT_EQ(Cp437Converter("ISO-8859-1").Convert("\x14 \x15 \x1b\x07\t"), "\xb6 \xa7 <-\x07\t");
  // ASCII: nothing from 128 up comes through.
  for (const std::string& codeset : {std::string("ANSI_X3.4-1968"), std::string("NO-SUCH-SET")}) {
    const std::string ascii = Cp437Converter(codeset).Convert(title);
    EXPECT_EQ(ascii.substr(0, 1), "M") << codeset;
    for (const char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 128) << codeset << ascii;
  }
}

const store::ArticleRecord kRecord = store::MakeRecord("42", " M\x81ller\tand \\ " + kHostileTitle,
                                                       "Writer", "2.1", "OS\x1b", 1234, 56);

TEST(OutputTest, TheTextFormIsNumberAndTitle) {
  std::ostringstream out;
  RecordWriter writer(Format::kText, out, "UTF-8");
  writer.Write(kRecord);
  writer.Write(store::MakeRecord("7", "", "", "", "", 1, 0));
  EXPECT_EQ(out.str(),
            "Q42\tM\xc3\xbcller\\x09and \\\\ A\u2190[31mred\u2190]0;owned\\x07 \\x09\u2302 end\n"
            "Q7\t\n");
}

TEST(OutputTest, TsvHasEveryFieldAndReadsBack) {
  RecordWriter writer(Format::kTsv, std::cout, "UTF-8");
  const std::string line = writer.Line(kRecord);
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 7u) << line;
  EXPECT_EQ(fields[0], "42");
  // The leading blank stays, the fill goes; backslash doubled, tab escaped.
  EXPECT_EQ(fields[1],
            " M\xc3\xbcller\\x09and \\\\ A\u2190[31mred\u2190]0;owned\\x07 \\x09\u2302 end");
  EXPECT_EQ(fields[2], "Writer");
  EXPECT_EQ(fields[3], "2.1");
  EXPECT_EQ(fields[4], "OS\u2190");
  EXPECT_EQ(fields[5], "1234");
  EXPECT_EQ(fields[6], "56");
}

TEST(OutputTest, JsonLinesRoundTripThroughAParser) {
  std::ostringstream out;
  // JSON is UTF-8 whatever the locale says.
  RecordWriter writer(Format::kJson, out, "ANSI_X3.4-1968");
  writer.Write(kRecord);
  writer.Write(store::MakeRecord("000042", "", "", "", "", -1, 2147483647));
  std::istringstream lines(out.str());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << "a raw ESC in the JSON text";
  const nlohmann::json first = nlohmann::json::parse(line);
  EXPECT_EQ(first.size(), 7u);
  EXPECT_EQ(first.at("number"), "42");
  EXPECT_EQ(first.at("title"),
            " M\xc3\xbcller\tand \\ A\u2190[31mred\u2190]0;owned\x07 \t\u2302 end");
  EXPECT_EQ(first.at("product"), "Writer");
  EXPECT_EQ(first.at("version"), "2.1");
  EXPECT_EQ(first.at("os"), "OS\u2190");
  EXPECT_EQ(first.at("start"), 1234);
  EXPECT_EQ(first.at("length"), 56);
  ASSERT_TRUE(std::getline(lines, line));
  const nlohmann::json second = nlohmann::json::parse(line);
  EXPECT_EQ(second.at("number"), "000042");  // text: 000042 is not 42
  EXPECT_EQ(second.at("title"), "");
  EXPECT_EQ(second.at("start"), -1);
  EXPECT_EQ(second.at("length"), 2147483647);
  EXPECT_FALSE(std::getline(lines, line));
}

TEST(OutputTest, FormatNames) {
  Format format = Format::kJson;
  EXPECT_TRUE(ParseFormat("tsv", format));
  EXPECT_EQ(format, Format::kTsv);
  EXPECT_TRUE(ParseFormat("text", format));
  EXPECT_EQ(format, Format::kText);
  EXPECT_FALSE(ParseFormat("JSON", format));
  EXPECT_FALSE(ParseFormat("", format));
}

}  // namespace
}  // namespace torvdb
