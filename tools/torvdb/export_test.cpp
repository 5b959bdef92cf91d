// torvdb export, then torvdb build of what it wrote: the same articles, byte
// for byte, on the sample and on a collection of every odd field.
#include "export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempDir;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

// Exports `collection`, builds the export into a new collection and expects
// both to hold the same records (START and LENGTH too) and bodies.
void ExpectRoundTrip(const TempDir& root, const std::string& collection) {
  const auto exported = RunTool({"export", "--out", root.File("src"), collection});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const auto built = RunTool({"build", "-C", root.File("again"), root.File("src")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err, "") << "no warnings expected";
  const auto before = ReadCollection(collection);
  const auto after = ReadCollection(root.File("again"));
  ASSERT_EQ(before.size(), after.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].record, after[i].record) << i;
    EXPECT_EQ(before[i].body, after[i].body) << i;
  }
  EXPECT_EQ(ReadBytes(collection + "/torvdb.dat"), ReadBytes(root.File("again/torvdb.dat")));
}

TEST(ExportRoundTripTest, TheSampleComesBackByteForByte) {
  TempDir root;
  ASSERT_EQ(RunTool({"sample", "--articles", "300", "-C", root.File("db")}).status, 0);
  ExpectRoundTrip(root, root.File("db"));
}

TEST(ExportRoundTripTest, EveryOddFieldComesBackByteForByte) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::string nul_title = "a";
  nul_title += '\0';
  nul_title += "b";
  // In ascending number order: the order a build lays the bodies in.
  const std::vector<FixtureArticle> articles = {
      {"0", "", "", "", "", "blank fields\n"},
      {"1", "   leading blanks", " p", "  v", "\to", ""},
      {"2", "\x80\x81\x82\xb3\xc4\xdb\xfe\xff", "\xe0\xe1", "1", "O", every_byte},
      {"3", "ctrl \x01\x1b[0m\x7f", "P", "V", "O", "bell\x07 escape\x1b[2J\n"},
      {"4", "CR LF body", "P", "V", "O", "one\r\ntwo\r\n"},
      {"5", std::string(75, '\xdb'), std::string(40, '\x82'), std::string(40, 'v'),
       std::string(40, '\xb3'), "widest fields\n"},
      {"6", "BOM body", "P", "V", "O", "\xEF\xBB\xBFstarts with a mark\n"},
      {"7", "ends in CR\r", "P", "V", "O", "x\n"},
      {"8", nul_title, "P", "V", "O", "x\n"},
      {"9", "lone CR", "P", "V", "O", "a\rb, no final line feed"},
      {"10", "blank lines first", "P", "V", "O", "\n\nthen text\n"},
      {"000042", "leading zeros", "P", "V", "O", "Encoding: cp437\n"},
      {"999999", "M\x81ller r\x82sum\x82", "P", "V", "O", "\x84\x94\x81 \xc9\xcd\xbb\n"},
  };
  TempDir root;
  std::filesystem::create_directory(root.File("db"));
  ASSERT_TRUE(testing_support::BuildCollection(root.File("db"), articles));
  ExpectRoundTrip(root, root.File("db"));

  // Readable UTF-8 wherever the bytes allow it; the exact form elsewhere.
  const auto exact = [&](const std::string& number) {
    return ReadBytes(root.File("src/" + number + ".txt")).rfind("Encoding: cp437\n", 0) == 0;
  };
  for (const char* number : {"0", "3", "5", "6", "9", "10", "000042", "999999"}) {
    EXPECT_FALSE(exact(number)) << number;
  }
  // 2 holds 0xFF, whose glyph (a no-break space) would come back a blank.
  for (const char* number : {"1", "2", "4", "7", "8"}) EXPECT_TRUE(exact(number)) << number;
  EXPECT_EQ(ReadBytes(root.File("src/999999.txt")),
            "Number: 999999\nTitle: M\u00fcller r\u00e9sum\u00e9\nProduct: P\nVersion: V\nOS: "
            "O\n\n\u00e4\u00f6\u00fc \u2554\u2550\u2557\n");
}

TEST(ExportRoundTripTest, WritesOnlyIntoANewOrEmptyDirectory) {
  TempDir root;
  std::filesystem::create_directory(root.File("db"));
  ASSERT_TRUE(
      testing_support::BuildCollection(root.File("db"), {{"1", "T", "P", "V", "O", "body\n"}}));
  WriteBytes(root.File("src/notes.txt"), "mine");
  const auto refused = RunTool({"export", "--out", root.File("src"), root.File("db")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("is not empty"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadBytes(root.File("src/notes.txt")), "mine");

  const auto missing = RunTool({"export", "--out", root.File("out"), root.File("none")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open the collection"), std::string::npos) << missing.err;
  const auto no_out = RunTool({"export", root.File("db")});
  EXPECT_EQ(no_out.status, 2);
}

// The sources are the user's to keep and hand on: created with the usual
// permissions, not the private ones of the viewer's copy.
TEST(ExportRoundTripTest, WritesFilesWithTheUsualPermissions) {
  TempDir root;
  std::filesystem::create_directory(root.File("db"));
  ASSERT_TRUE(
      testing_support::BuildCollection(root.File("db"), {{"1", "T", "P", "V", "O", "body\n"}}));
  const mode_t old_mask = ::umask(022);  // the tool inherits it
  const auto exported = RunTool({"export", "--out", root.File("src"), root.File("db")});
  ::umask(old_mask);
  ASSERT_EQ(exported.status, 0) << exported.err;
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(root.File("src/1.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

}  // namespace
}  // namespace torvdb
