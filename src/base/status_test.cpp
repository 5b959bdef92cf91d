/*
 * Checks how system errors and codes become a Status and its words, then checks the error table
 * for clashes. The first two tests compare against literal strings, so a changed text in the table
 * fails here. The last one expands the table itself, so a new entry is covered without touching
 * the test.
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace base {
namespace {

// The system errors a file or engine call meets, and what the user is told.
TEST(StatusTest, FromErrnoNamesTheErrorTheUserKnows) {
  struct Case {
    int err;
    int code;
    const char* text;
  };
  const Case kCases[] = {
      {ENOSPC, kDiskFull, "Disk full"},
      {EDQUOT, kDiskFull, "Disk full"},
      {EFBIG, kDiskFull, "Disk full"},
      {ENOENT, kFileNotFound, "File not found"},
      {ENOTDIR, kPathNotFound, "Path not found"},
      {EACCES, kPermissionDenied, "Permission denied"},
      {EPERM, kPermissionDenied, "Permission denied"},
      {EROFS, kPermissionDenied, "Permission denied"},
      {ENOMEM, kOutOfMemory, "Out of memory"},
      {ENAMETOOLONG, kBadFileName, "Bad file name"},
      {EISDIR, kBadFileName, "Bad file name"},
      {EIO, kDeviceIoError, "Device I/O error"},
      {EBADF, kDeviceIoError, "Device I/O error"},
  };
  for (const Case& c : kCases) {
    const Status s = FromErrno(c.err, "Q123.TXT");
    EXPECT_EQ(s.code(), c.code) << "errno " << c.err;
    EXPECT_EQ(ErrorText(s.code()), c.text) << "errno " << c.err;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test; a
    // missing prefix gives npos, not 0.
    EXPECT_EQ(s.detail().rfind("Q123.TXT: ", 0), 0u) << s;
  }
}

TEST(StatusTest, MessageIsTheTextAndTheDetail) {
  EXPECT_EQ(Status(kTypeMismatch).Message(), "Type mismatch");
  EXPECT_EQ(Status(kDiskFull, "Q1.TXT: No space left on device").Message(),
            "Disk full (Q1.TXT: No space left on device)");
  EXPECT_EQ(Status(kCollectionDamaged, "torvdb.mdb").Message(), "Collection damaged (torvdb.mdb)");
  EXPECT_EQ(ErrorText(kNoCollection), "No article collection here");
  EXPECT_EQ(ErrorText(9999), "Unprintable error");
  EXPECT_TRUE(Status::Ok().ok());
}

// The program and the engine read one table; its numbers must stay apart.
TEST(StatusTest, EveryCodeHasItsOwnNumberAndText) {
  // Sets drop duplicates, so a repeated number or text leaves its set smaller than count.
  std::set<int> numbers;
  std::set<std::string_view> texts;
  int count = 0;
#define COUNT_CODE(name, number, text) \
  ++count;                             \
  numbers.insert(number);              \
  texts.insert(ErrorText(name));
  TORVISAM_ERRORS(COUNT_CODE)
#undef COUNT_CODE
  EXPECT_EQ(numbers.size(), static_cast<size_t>(count));
  EXPECT_EQ(texts.size(), static_cast<size_t>(count));
  EXPECT_EQ(texts.count("Unprintable error"), 0u);
  // An entry numbered 0 would make a failed Status answer true to ok().
  EXPECT_EQ(numbers.count(kOk), 0u);
}

}  // namespace
}  // namespace base
