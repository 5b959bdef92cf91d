// The appender's thread: pieces reach the file in order, a failed piece
// fails every later call, and the thread never takes the signals a build
// holds off through its swap.
#include "store/background_append.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace store {
namespace {

// A file in memory that fails its `failing`th append (from 1; 0: none).
class MemoryFile : public platform::NewFile {
 public:
  explicit MemoryFile(int failing = 0) : failing_(failing) {}
  base::Status Append(std::string_view bytes) override {
    if (++appends_ == failing_) return base::Status(base::kDiskFull, "full");
    bytes_.append(bytes);
    return base::Status::Ok();
  }
  base::Status Sync() override {
    ++syncs_;
    return base::Status::Ok();
  }
  base::Status Finish() override { return base::Status::Ok(); }
  std::string bytes_;
  int syncs_ = 0;

 private:
  int failing_;
  int appends_ = 0;
};

TEST(BackgroundAppendTest, PiecesGoInOrderAndAFailureStays) {
  MemoryFile file;
  {
    BackgroundAppend append(file);
    std::string expected;
    for (int i = 0; i < 100; ++i) {
      std::string piece(static_cast<std::size_t>(i * 37 % 1000), static_cast<char>('a' + i % 26));
      expected += piece;
      ASSERT_TRUE(append.Append(piece).ok());
      EXPECT_TRUE(piece.empty());
    }
    ASSERT_TRUE(append.SyncBehind().ok());
    ASSERT_TRUE(append.Wait().ok());
    EXPECT_EQ(file.bytes_, expected);
    EXPECT_EQ(file.syncs_, 1);
  }
  MemoryFile failing(2);
  BackgroundAppend append(failing);
  std::string piece = "one";
  ASSERT_TRUE(append.Append(piece).ok());
  piece = "two";
  ASSERT_TRUE(append.Append(piece).ok());  // handed over; its failure comes later
  piece = "three";
  EXPECT_EQ(append.Append(piece).code(), base::kDiskFull);
  EXPECT_EQ(append.Wait().code(), base::kDiskFull);
  EXPECT_EQ(failing.bytes_, "one");
}

// The signals each other thread of this process holds off, by thread id,
// from /proc.
std::map<std::string, unsigned long long> BlockedByThread() {
  std::map<std::string, unsigned long long> blocked;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return blocked;
  while (const dirent* task = readdir(tasks)) {
    const std::string tid = task->d_name;
    if (tid[0] == '.' || std::to_string(gettid()) == tid) continue;
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) blocked[tid] = std::stoull(line.substr(7), nullptr, 16);
    }
  }
  closedir(tasks);
  return blocked;
}

TEST(BackgroundAppendTest, ItsThreadHoldsOffTheSignalsThatStopABuild) {
  const auto bit = [](int signal) { return 1ull << (signal - 1); };
  const unsigned long long stops = bit(SIGINT) | bit(SIGTERM) | bit(SIGHUP);
  MemoryFile file;
  const std::map<std::string, unsigned long long> before = BlockedByThread();
  BackgroundAppend append(file);
  int made = 0;
  for (const auto& [tid, mask] : BlockedByThread()) {
    if (before.count(tid) != 0) continue;
    ++made;
    EXPECT_EQ(mask & stops, stops) << "thread " << tid;
  }
  EXPECT_EQ(made, 1);
  // This thread takes them still.
  sigset_t mine;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mine), 0);
  EXPECT_FALSE(sigismember(&mine, SIGTERM));
}

}  // namespace
}  // namespace store
