#include "scan/article_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"
#include "support/scan_fixture.h"

// GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef UNDER_ADDRESS_SANITIZER
#define UNDER_ADDRESS_SANITIZER 0
#endif

namespace scan {
namespace {

// Cuts the disclaimer at each CR LF and drops the line ends. The CR LF at the very end adds no
// empty row, as the loop stops once nothing is left.
std::vector<std::string> DisclaimerRows() {
  std::vector<std::string> rows;
  std::string_view rest = Disclaimer;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) {
      rows.emplace_back(rest);  // a row without CR LF: the test below fails on it
      break;
    }
    rows.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  return rows;
}

TEST(DisclaimerTest, HasItsFixedShape) {
  ASSERT_TRUE(Disclaimer.ends_with("\r\n"));
  const std::vector<std::string> rows = DisclaimerRows();
  // The 16 entries of DisclaimerLines less "eof". This must stop the test on failure, as the rows
  // are indexed up to 14 below.
  ASSERT_EQ(rows.size(), 15u);
  EXPECT_EQ(rows[0], std::string(77, '='));
  EXPECT_EQ(rows[1], "");
  int quotes = 0;
  for (int i = 2; i <= 12; ++i) {
    EXPECT_GE(rows[i].size(), 42u) << rows[i];
    EXPECT_LE(rows[i].size(), 68u) << rows[i];
    EXPECT_EQ(base::UpperCase(rows[i]), rows[i]);
    quotes += static_cast<int>(std::count(rows[i].begin(), rows[i].end(), '"'));
  }
  EXPECT_EQ(quotes, 2);  // one phrase, its backquotes turned into double quotes
  EXPECT_EQ(Disclaimer.find('`'), std::string::npos);
  EXPECT_EQ(rows[13], "");
  EXPECT_EQ(rows[14].size(), 37u);
  EXPECT_EQ(DisclaimerLines.back(), "eof");
}

TEST(ArticleFileBytesTest, LinesEndInCrLfAndEveryOtherByteStays) {
  struct Case {
    std::string body;
    std::string expected;  // before the disclaimer
  };
  const std::string long_line(40000, 'x');
  // The piece after the last LF is a line too, so "\n\n" gives three line ends. A CR already there
  // stays, which makes CR LF into CR CR LF. Strings with zero bytes need their length given, or
  // they would end at the first one.
  const std::vector<Case> cases = {
      {"no line feed", "no line feed\r\n"},
      {"ends in a line feed\n", "ends in a line feed\r\n\r\n"},
      {"", "\r\n"},  // LENGTH 0: one empty line
      {"crlf\r\nbody\r\n", "crlf\r\r\nbody\r\r\n\r\n"},
      {"\n\n", "\r\n\r\n\r\n"},
      {std::string("zero\0\0", 6), std::string("zero\0\0\r\n", 8)},
      {"lower Case \xE9 `tick`", "lower Case \xE9 `tick`\r\n"},
      {long_line + "\n" + long_line, long_line + "\r\n" + long_line + "\r\n"},  // never folded
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ArticleFileBytes(k.body), k.expected + std::string(Disclaimer))
        << k.body.substr(0, 20);
  }
}

TEST(ArticleFileNameTest, OnlyFromDigits) {
  struct Case {
    std::string num;  // all 6 bytes of NUM
    bool ok;
    std::string name;
  };
  // Blanks are trimmed at the ends but refused between digits, and leading zeros stay in the name.
  // Six blanks trim to nothing, which passes the digit check and gives "Q.TXT".
  const std::vector<Case> cases = {
      {"   123", true, "Q123.TXT"},    {"123456", true, "Q123456.TXT"},
      {"000042", true, "Q000042.TXT"}, {"      ", true, "Q.TXT"},
      {"42    ", true, "Q42.TXT"},     {"  12 3", false, ""},
      {"../etc", false, ""},           {"  1/2 ", false, ""},
      {"   12a", false, ""},           {std::string("\0\0\0\0\0\0", 6), false, ""},
  };
  for (const Case& k : cases) {
    store::ArticleRecord record{};
    // std::copy checks no bounds, so each `num` above must be exactly the six bytes that NUM
    // holds.
    std::copy(k.num.begin(), k.num.end(), record.NUM.begin());
    std::string name = "unchanged";
    const base::Status status = ArticleFileName(record, name);
    EXPECT_EQ(status.ok(), k.ok) << '"' << k.num << '"';
    if (k.ok) {
      EXPECT_EQ(name, k.name);
    } else {
      EXPECT_EQ(status.code(), base::kBadFileName);
      // The name is assigned only after the digit check, so a refused record leaves the caller's
      // string alone.
      EXPECT_EQ(name, "unchanged");
    }
  }
}

// A real text file holding `bytes`, opened as the program opens it.
class ArticleFileTest : public testing::Test {
 protected:
  void UseText(const std::string& bytes) {
    scan_testing::WriteFile(dir_.File("torvdb.dat"), bytes);
    text_.reset();
    ASSERT_TRUE(store::OpenTextFileReadOnly(dir_.File("torvdb.dat"), text_).ok());
  }
  // `start` counts from 1, as START does: the first byte of the text is at 1, not 0.
  static store::ArticleRecord Place(int32_t start, int32_t length) {
    return store::MakeRecord("42", "Title", "P", "V", "O", start, length);
  }
  // The article file WriteArticleFile sends, and the sizes of its pieces.
  base::Status Write(const store::ArticleRecord& record, std::string& file,
                     std::vector<std::size_t>& pieces) {
    return WriteArticleFile(*text_, record, [&](std::string_view bytes) {
      // The bytes must be copied here: the writer clears and refills the same buffer after the
      // call.
      file.append(bytes);
      pieces.push_back(bytes.size());
      return base::Status::Ok();
    });
  }

  testing_support::TempDir dir_;
  std::unique_ptr<store::TextFile> text_;
};

TEST_F(ArticleFileTest, StreamedInPiecesAsTheWholeBodyWouldBe) {
  // Line feeds on both sides of each piece boundary, a CR LF cut by one, and
  // a body that runs past the end of the file.
  std::string text(3 * kArticlePiece + 100, 'a');
  // With START 1 the first piece ends at kArticlePiece - 1 and the second begins at kArticlePiece,
  // so both sides of that cut hold an LF.
  for (std::size_t at :
       {std::size_t{0}, kArticlePiece - 1, kArticlePiece, 2 * kArticlePiece + 1, text.size() - 1}) {
    text[at] = '\n';
  }
  // The CR is the last byte of the second piece and its LF the first of the third; the CR must
  // stay and the LF still become CR LF.
  text[2 * kArticlePiece - 1] = '\r';
  text[2 * kArticlePiece] = '\n';
  UseText(text);
  const int32_t size = static_cast<int32_t>(text.size());
  struct Case {
    int32_t start;
    int32_t length;
    std::string body;  // what the body reads as
  };
  // START is one more than the index in `text`, so START 5 matches substr(4, 10). START size - 9
  // leaves ten real bytes, and the other ten of its 20 read as zeros.
  const std::vector<Case> cases = {
      {1, size, text},
      {1, 0, ""},
      {5, 10, text.substr(4, 10)},
      {2, static_cast<int32_t>(kArticlePiece), text.substr(1, kArticlePiece)},
      {size - 9, 20, text.substr(text.size() - 10) + std::string(10, '\0')},  // short read
      {size + 5, 3, std::string(3, '\0')},                                    // past the end
      {1, size + static_cast<int32_t>(kArticlePiece), text + std::string(kArticlePiece, '\0')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.start) + "+" + std::to_string(k.length));
    std::string file;
    std::vector<std::size_t> pieces;
    ASSERT_TRUE(Write(Place(k.start, k.length), file, pieces).ok());
    EXPECT_EQ(file, ArticleFileBytes(k.body));
    // A piece of nothing but LFs would double in size, hence the factor 2. There is a largest
    // piece even for LENGTH 0, as the closing lines are always sent.
    EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), 2 * kArticlePiece);
    // One more piece for a remainder and one for a disclaimer that doesn't fit: 3 * kArticlePiece
    // + 100 bytes take four reads, so at most five calls.
    EXPECT_LE(pieces.size(), static_cast<std::size_t>(k.length) / kArticlePiece + 2);
  }
}

TEST_F(ArticleFileTest, DamagedPlaceIsRefusedBeforeAnyByte) {
  UseText("body");
  // {0, 0} shows that START is checked even when there is no byte to read.
  for (const auto& [start, length] :
       std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {0, 0}, {-5, 1}, {1, -1}}) {
    std::string file;
    std::vector<std::size_t> pieces;
    const base::Status status = Write(Place(start, length), file, pieces);
    EXPECT_EQ(status.code(), base::kBadRecordNumber) << start << "+" << length;
    EXPECT_TRUE(pieces.empty());
  }
  std::string body = "unchanged";
  EXPECT_EQ(ReadBody(*text_, Place(1, -1), body).code(), base::kBadRecordNumber);
  // ReadBody fills a string of its own and moves it into `body` only after the read succeeds.
  EXPECT_EQ(body, "unchanged");
}

TEST_F(ArticleFileTest, AFailedSinkStopsTheFile) {
  UseText(std::string(3 * kArticlePiece, 'x'));
  int calls = 0;
  const base::Status status =
      WriteArticleFile(*text_, Place(1, 3 * kArticlePiece), [&](std::string_view) {
        // Three full pieces would take three calls, the last with the disclaimer in it. Failing
        // the second shows that neither the third piece nor the disclaimer follows.
        return ++calls == 2 ? base::Status(base::kDiskFull, "Q42.TXT") : base::Status::Ok();
      });
  EXPECT_EQ(status.code(), base::kDiskFull);
  EXPECT_EQ(calls, 2);
}

// A damaged LENGTH of 2^31-1 over a small file reads as a body of zero bytes
// nearly 2 GiB long. Copied in pieces, it goes through a process whose
// address space is capped far below that.
TEST_F(ArticleFileTest, AHugeLengthTakesLittleMemory) {
#if UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#endif
  UseText("a small body\n");
  const store::ArticleRecord record = Place(1, 2147483647);
  // The child gets a copy of the stdio buffers; flushed before the fork, they hold nothing that
  // could be written twice.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 256 MiB as both soft and hard limit, an eighth of what the whole body would need.
    const rlimit cap{256u << 20, 256u << 20};
    // Its own exit code, so a cap that could not be set is told apart from a wrong result, which
    // exits with 1.
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(3);
    // 64 bits, as the total passes 2^31 - 1.
    int64_t total = 0;
    const base::Status status = WriteArticleFile(*text_, record, [&](std::string_view bytes) {
      total += static_cast<int64_t>(bytes.size());
      return base::Status::Ok();
    });
    // Every byte once, the one line feed twice, then CR LF and the disclaimer.
    const bool whole =
        total == int64_t{2147483647} + 1 + 2 + static_cast<int64_t>(Disclaimer.size());
    // _exit runs no destructors or exit handlers, so the child never returns into the test run it
    // was copied from.
    _exit(status.ok() && whole ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  // A child ended by a signal, as by the abort after an uncaught std::bad_alloc, fails WIFEXITED;
  // the raw status is printed to tell the cases apart.
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
}

}  // namespace
}  // namespace scan
