// The article text file on real files in temporary directories.
#include "store/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::TempDir;

// The temporary stream is flushed and closed at the end of the statement, so the bytes are in the
// file before a test opens it. A string is written by its size, so NULs inside `bytes` are kept.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TextFileTest, ReadsAtOneBasedPositionsWithZeroFill) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  WriteFile(path, "abcdefghij");  // 10 bytes
  std::unique_ptr<TextFile> file;
  ASSERT_TRUE(OpenTextFile(path, file).ok());

  struct Case {
    int64_t position;
    size_t size;
    std::string expected;
  } cases[] = {
      {1, 10, "abcdefghij"},  // the whole file
      {1, 3, "abc"},
      {8, 3, "hij"},                    // ends on the last byte
      {8, 4, std::string("hij\0", 4)},  // one byte more: a zero byte
      {10, 1, "j"},
      {11, 3, std::string(3, '\0')},  // starts just past the end
      {1000000, 2, std::string(2, '\0')},
      {5, 0, ""},  // reads nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("position " + std::to_string(c.position) + " size " + std::to_string(c.size));
    std::string buffer(c.size, '?');
    ASSERT_TRUE(file->Read(c.position, buffer).ok());
    EXPECT_EQ(buffer, c.expected);
  }
}

// An empty file reads as zeros from position 1 on, so a failure here can only come from the
// position.
TEST(TextFileTest, PositionBelowOneIsBadRecordNumber) {
  TempDir dir;
  std::unique_ptr<TextFile> file;
  ASSERT_TRUE(OpenTextFile(dir.File("torvdb.dat"), file).ok());
  for (int64_t position : {int64_t{0}, int64_t{-1}, int64_t{INT32_MIN}}) {
    std::string buffer(4, '?');
    EXPECT_EQ(file->Read(position, buffer).code(), base::kBadRecordNumber) << position;
    // Reading nothing at position 5 succeeds in the test above, so the position has to be checked
    // before an empty buffer may end the call early.
    EXPECT_EQ(file->Read(position, std::span<char>()).code(), base::kBadRecordNumber)
        << "even an empty buffer";
  }
}

TEST(TextFileTest, MissingFileIsCreatedEmpty) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  std::unique_ptr<TextFile> file;
  ASSERT_TRUE(OpenTextFile(path, file).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Both `length` and `view` start with values an empty file cannot give, so a call that returns
  // Ok without setting its output is caught.
  int64_t length = -1;
  ASSERT_TRUE(file->Length(length).ok());
  EXPECT_EQ(length, 0);
  std::string_view view = "x";
  ASSERT_TRUE(file->View(view).ok());
  EXPECT_TRUE(view.empty());
  std::string buffer(5, '?');
  ASSERT_TRUE(file->Read(1, buffer).ok());
  EXPECT_EQ(buffer, std::string(5, '\0')) << "every body reads as zero bytes";
}

TEST(TextFileTest, LengthAndViewShowTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  // The count of 20 takes in the NUL between "line" and "two" and the literal's own terminator, so
  // the file has 5020 bytes, more than one page of 4096.
  const std::string bytes = std::string("line one\nline\0two\r\n", 20) + std::string(5000, 'z');
  WriteFile(path, bytes);
  std::unique_ptr<TextFile> file;
  ASSERT_TRUE(OpenTextFile(path, file).ok());
  int64_t length = 0;
  ASSERT_TRUE(file->Length(length).ok());
  EXPECT_EQ(length, static_cast<int64_t>(bytes.size()));
  std::string_view view, again;
  ASSERT_TRUE(file->View(view).ok());
  EXPECT_EQ(view, bytes);
  ASSERT_TRUE(file->View(again).ok());
  EXPECT_EQ(again.data(), view.data()) << "the view is mapped once";
}

TEST(TextFileTest, ReadOnlyFileFallsBackToReading) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  WriteFile(path, "hello");
  testing_support::MakeReadOnly(path);
  // Users other than the owner can now reach the file through the directory, though not write in
  // it.
  chmod(dir.path().c_str(), 0755);
  // ASSERT macros return void and cannot stand in a lambda that returns a value, so the outcome
  // comes back as a bool and is checked outside.
  const bool read = testing_support::RunWithPermissionsEnforced([&] {
    std::unique_ptr<TextFile> file;
    if (!OpenTextFile(path, file).ok()) return false;
    std::string buffer(5, '?');
    return file->Read(1, buffer).ok() && buffer == "hello";
  });
  EXPECT_TRUE(read);
}

TEST(TextFileTest, MissingFileInReadOnlyDirectoryIsAnError) {
  TempDir dir;
  testing_support::MakeReadOnly(dir.path());
  const std::string path = dir.File("torvdb.dat");
  const bool refused = testing_support::RunWithPermissionsEnforced([&] {
    std::unique_ptr<TextFile> file;
    // Besides the error code, a failed open must leave the caller's pointer empty.
    return OpenTextFile(path, file).code() == base::kPermissionDenied && file == nullptr;
  });
  EXPECT_TRUE(refused);
}

TEST(TextFileTest, DirectoryIsNoTextFile) {
  TempDir dir;
  std::unique_ptr<TextFile> file;
  EXPECT_FALSE(OpenTextFile(dir.path(), file).ok());
  EXPECT_FALSE(OpenTextFileReadOnly(dir.path(), file).ok());
  // One pointer served both calls, so this covers the two openers.
  EXPECT_EQ(file, nullptr);
}

// A FIFO under the name must be refused, not waited on until some writer
// opens it.
TEST(TextFileTest, FifoIsNoTextFileAndDoesNotBlock) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  auto opened = std::async(std::launch::async, [&] {
    std::unique_ptr<TextFile> file;
    return OpenTextFileReadOnly(path, file).code();
  });
  if (opened.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
    // Let the stuck open go so the test ends.
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    opened.wait();
    if (writer >= 0) close(writer);
    FAIL() << "opening a FIFO blocked";
  }
  EXPECT_EQ(opened.get(), base::kBadFileName);
  std::unique_ptr<TextFile> file;
  EXPECT_EQ(OpenTextFile(path, file).code(), base::kBadFileName);
}

TEST(TextFileTest, ReadOnlyOpenCreatesNothing) {
  TempDir dir;
  const std::string path = dir.File("torvdb.dat");
  std::unique_ptr<TextFile> file;
  EXPECT_EQ(OpenTextFileReadOnly(path, file).code(), base::kFileNotFound);
  struct stat st;
  // A failed stat shows that the name is still free after the refused open.
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
}  // namespace store
