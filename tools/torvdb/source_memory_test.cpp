// What reading a hostile source costs: each gives its result or a clear
// error while the build's peak memory (measured in the child by the
// kernel) stays near a fixed amount, never growing with the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

// Far above what any of these builds needs, far below what the sources
// would cost if they were held as they grow.
constexpr int64_t kBoundKib = 160 * 1024;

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

// The sanitizer's shadow and quarantine hold memory of their own (a few
// hundred megabytes here): its builds check the results, not the peak.
void ExpectBounded(int64_t peak_kib) {
  if (!UNDER_ADDRESS_SANITIZER) {
    EXPECT_LT(peak_kib, kBoundKib);
  }
}

const std::string kHead = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\n";

// A 2 GiB body of zeros (sparse: nothing is written) is past the default
// size limit in every format, and is refused unread.
TEST(SourceMemoryTest, ASparseTwoGibibyteSourceIsRefusedUnread) {
  TempDir dir;
  for (const char* name : {"huge.txt", "huge.md"}) {
    const std::string path = dir.File(std::string("src/") + name);
    WriteBytes(path, kHead);
    ASSERT_EQ(truncate(path.c_str(), int64_t{2} << 30), 0);
  }
  const auto built = RunTool({"build", "-C", dir.File("db"), dir.File("src")});
  EXPECT_EQ(built.status, 1);
  for (const char* name : {"huge.txt", "huge.md"}) {
    EXPECT_NE(built.err.find(std::string(name) +
                             ": is 2147483648 bytes, more than the 16777216 a source may hold "
                             "(--max-source-size sets the limit)"),
              std::string::npos)
        << built.err;
  }
  ExpectBounded(built.peak_kib);
}

// Four million characters without a form: one summed warning, the source
// in the collection with a "?" for each.
TEST(SourceMemoryTest, CharactersWithoutAFormAreCountedNotKept) {
  TempDir dir;
  std::string body;
  for (int i = 0; i < 1 << 22; ++i) body += (i % 64 == 63) ? "\n" : "\u2713";
  WriteBytes(dir.File("src/marks.txt"), kHead + body);
  const auto built =
      RunTool({"build", "--max-source-size", "32M", "-C", dir.File("db"), dir.File("src")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err,
            "torvdb build: warning: U+2713 '\u2713' has no form: 4,128,768 times in 1 file, first "
            "at " +
                dir.File("src/marks.txt") + ":7\n");
  EXPECT_NE(built.out.find("4128768 warnings"), std::string::npos) << built.out;
  ExpectBounded(built.peak_kib);
}

// A million header lines that are no header: refused with the first few
// and a count.
TEST(SourceMemoryTest, UnknownHeadersAreCountedNotKept) {
  TempDir dir;
  std::string text = kHead.substr(0, kHead.size() - 1);
  for (int i = 0; i < 1000000; ++i) text += "X-Junk: value\n";
  WriteBytes(dir.File("src/junk.txt"), text + "\nbody\n");
  const auto built = RunTool({"build", "-C", dir.File("db"), dir.File("src")});
  EXPECT_EQ(built.status, 1);
  EXPECT_NE(built.err.find("junk.txt:6: unknown header \"X-Junk\""), std::string::npos)
      << built.err.substr(0, 2000);
  EXPECT_NE(built.err.find("junk.txt:6: and 999999 more unknown header lines after this one"),
            std::string::npos)
      << built.err.substr(0, 2000);
  EXPECT_EQ(built.err.find("junk.txt:16: "), std::string::npos);
  ExpectBounded(built.peak_kib);
}

// Markdown whose parse tree would be many times its size: quotes nested a
// million deep, a line of nothing but emphasis and links, front matter of
// a million keys.
TEST(SourceMemoryTest, MarkdownIsParsedWithinBounds) {
  TempDir dir;
  std::string deep = "# Deep\n\n";
  for (int i = 0; i < 4000000; ++i) deep += "> ";
  WriteBytes(dir.File("src/deep.md"), deep + "end\n");
  std::string marks = "# Marks\n\n";
  for (int i = 0; i < 1000000; ++i) marks += "*a [x](y) ";
  WriteBytes(dir.File("src/marks.md"), marks + "\n");
  const auto built = RunTool({"build", "--max-source-size", "32M", "--product", "P", "--version",
                              "1", "--os", "O", "-C", dir.File("db"), dir.File("src")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_NE(built.out.find(": 2 articles"), std::string::npos) << built.out;
  ExpectBounded(built.peak_kib);

  std::string keys = "---\n";
  for (int i = 0; i < 1000000; ++i) keys += "k" + std::to_string(i) + ": v\n";
  WriteBytes(dir.File("keys/keys.md"), keys + "---\n\n# Keys\n");
  const auto refused = RunTool({"build", "--product", "P", "--product-version", "1", "--os", "O",
                                "-C", dir.File("db"), dir.File("keys")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("keys.md:2: the front matter is 10888890 bytes, more than the 65536 "
                             "it may hold"),
            std::string::npos)
      << refused.err;
  ExpectBounded(refused.peak_kib);
}

}  // namespace
}  // namespace torvdb
