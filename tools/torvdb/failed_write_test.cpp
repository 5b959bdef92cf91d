// A change whose writing fails at any one system call, LMDB's own writes of
// its commit included (made to fail under strace), leaves a collection that
// opens as the old state or the new and passes check; and the command says
// "was left as it was" only when that is what opening it again shows.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::CanTrace;
using torvdb_testing::kUntraceable;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunTool;
using torvdb_testing::StoredArticle;
using torvdb_testing::ToolPath;
using torvdb_testing::WriteBytes;

// Every call that writes to, syncs, cuts, names or unnames a file.
constexpr const char* kCalls =
    "write,writev,pwrite64,pwritev,fsync,fdatasync,ftruncate,rename,renameat,renameat2,link,"
    "linkat,unlink,unlinkat";

std::string Quoted(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " '" + a + "'";
  return line;
}

// How often torvdb `args` makes each of kCalls.
std::map<std::string, int> CountWrites(const std::vector<std::string>& args,
                                       const std::string& log) {
  const std::string command = kUntraceable + "strace -f -qq -o '" + log + "' -e trace=" + kCalls +
                              " '" + ToolPath() + "'" + Quoted(args) + " >/dev/null 2>&1";
  std::map<std::string, int> counts;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::istringstream lines(ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    // "PID call(...)": strace pads the PID where a process has threads.
    const std::size_t call = line.find_first_not_of(' ', line.find(' '));
    const std::size_t paren = line.find('(');
    if (call == std::string::npos || paren == std::string::npos || paren < call) continue;
    ++counts[line.substr(call, paren - call)];
  }
  return counts;
}

struct Failed {
  int status = -1;
  std::string err;
};

// Runs torvdb `args` with the `nth` `call` failing with `error` (the call
// is not made); the process goes on and handles the failure.
Failed RunFailingAt(const std::string& call, int nth, const std::string& error,
                    const std::vector<std::string>& args, const std::string& err_path) {
  const std::string command = kUntraceable + "strace -f -qq -o /dev/null -e trace=" + call +
                              " -e inject=" + call + ":error=" + error +
                              ":when=" + std::to_string(nth) + " '" + ToolPath() + "'" +
                              Quoted(args) + " >/dev/null 2>'" + err_path + "'";
  Failed failed;
  const int status = std::system(command.c_str());
  failed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  failed.err = ReadBytes(err_path);
  return failed;
}

// The collection as a reader sees it, START and LENGTH left out; the
// failure when it does not open.
std::string Contents(const std::string& dir) {
  store::Collection collection;
  const base::Status opened = store::OpenCollection(dir, collection);
  if (!opened.ok()) return "open failed: " + opened.Message();
  collection.table->Close();
  std::string all;
  for (const StoredArticle& a : ReadCollection(dir)) {
    const store::ArticleRecord& r = a.record;
    all += base::Trim(store::Text(r.NUM)) + "|" + base::Trim(store::Text(r.TITLE)) + "|" + a.body +
           "\n";
  }
  return all;
}

void CopyCollection(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* name : {"torvdb.mdb", "torvdb.dat"})
    fs::copy_file(from + "/" + name, to + "/" + name);
}

void WriteSource(const std::string& dir, const std::string& number, const std::string& title) {
  WriteBytes(dir + "/" + number + ".txt", "Number: " + number + "\nTitle: " + title +
                                              "\nProduct: Writer\nVersion: 2.1\nOS: Linux\n\n"
                                              "Article " +
                                              number + " body: the spooler stops.\n");
}

TEST(FailedWriteTest, EachFailedWriteLeavesTheOldOrTheNewAndTheMessageSaysWhich) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const std::string sources = dir.File("src");
  for (const char* n : {"1", "42", "300"}) WriteSource(sources, n, std::string("Article ") + n);
  const std::string base = dir.File("base");
  ASSERT_EQ(RunTool({"build", "--out", base, sources}).status, 0);
  const std::string more = dir.File("more");
  WriteSource(more, "7", "Modem hangs up");
  WriteSource(more, "42", "Chart colours, new version");
  const std::string old_contents = Contents(base);

  struct Change {
    std::string name;
    std::vector<std::string> args;  // "DIR" stands for the collection
  };
  const Change changes[] = {
      {"add", {"add", "--out", "DIR", more}},     {"remove", {"remove", "--out", "DIR", "42"}},
      {"sync", {"sync", "--out", "DIR", more}},   {"compact", {"compact", "DIR"}},
      {"build", {"build", "--out", "DIR", more}},
  };
  const std::string trial = dir.File("trial");
  int runs = 0;
  for (const Change& change : changes) {
    std::vector<std::string> args = change.args;
    for (std::string& a : args) {
      if (a == "DIR") a = trial;
    }
    // The compact starts from a collection with a replaced body to drop.
    const std::string start = dir.File(change.name + "-start");
    CopyCollection(base, start);
    if (change.name == "compact") {
      ASSERT_EQ(RunTool({"add", "--out", start, more}).status, 0);
    }
    const std::string start_contents = Contents(start);
    CopyCollection(start, trial);
    const std::map<std::string, int> calls = CountWrites(args, dir.File("log"));
    const std::string new_contents = Contents(trial);
    if (change.name != "compact") {
      ASSERT_NE(new_contents, start_contents) << change.name;
    }
    ASSERT_FALSE(calls.empty()) << change.name;
    for (const auto& [call, count] : calls) {
      const bool writes = call.find("write") != std::string::npos;
      for (int nth = 1; nth <= count; ++nth) {
        // Each call fails once: a write with a full disk or an I/O error in
        // turn, the rest with an I/O error.
        {
          const std::string error = writes && nth % 2 == 0 ? "ENOSPC" : "EIO";
          SCOPED_TRACE(change.name + ": " + call + " #" + std::to_string(nth) + " fails with " +
                       error);
          CopyCollection(start, trial);
          const Failed failed = RunFailingAt(call, nth, error, args, dir.File("err"));
          // A sanitizer build's runtime makes calls of its own, and stops
          // where one fails: that run says nothing of torvdb's.
          if (failed.err.find("Sanitizer") != std::string::npos) continue;
          ++runs;
          const std::string seen = Contents(trial);
          EXPECT_TRUE(seen == start_contents || seen == new_contents) << seen << failed.err;
          const auto checked = RunTool({"check", trial});
          EXPECT_EQ(checked.status, 0) << checked.err << failed.err;
          const bool said_unchanged = failed.err.find("was left as it was") != std::string::npos;
          if (failed.status == 0) {
            EXPECT_EQ(seen, new_contents) << "said done, but is not";
          } else if (seen == new_contents && new_contents != start_contents) {
            EXPECT_FALSE(said_unchanged) << failed.err;
          }
          if (said_unchanged) {
            EXPECT_EQ(seen, start_contents) << failed.err;
          }
        }
      }
    }
  }
  RecordProperty("runs", runs);
}

// SIGTERM at each call of a build or a compact that writes: the handler
// says "nothing was changed" only while the old collection is the one, and
// a signal held off through the swap arrives after it, when the new one is.
TEST(FailedWriteTest, AnInterruptedBuildSaysNothingWasChangedOnlyBeforeTheSwap) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const std::string sources = dir.File("src");
  for (const char* n : {"1", "42"}) WriteSource(sources, n, std::string("Article ") + n);
  const std::string start = dir.File("start");
  ASSERT_EQ(RunTool({"build", "--out", start, sources}).status, 0);
  const std::string more = dir.File("more");
  WriteSource(more, "7", "Modem hangs up");
  ASSERT_EQ(RunTool({"add", "--out", start, more}).status, 0);
  const std::string old_contents = Contents(start);
  const std::string trial = dir.File("trial");
  const std::vector<std::vector<std::string>> changes = {{"build", "--out", trial, more},
                                                         {"compact", trial}};
  int said = 0;
  int after_swap = 0;
  for (const std::vector<std::string>& args : changes) {
    CopyCollection(start, trial);
    const std::map<std::string, int> calls = CountWrites(args, dir.File("log"));
    const std::string new_contents = Contents(trial);
    for (const auto& [call, count] : calls) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(args[0] + ": SIGTERM at " + call + " #" + std::to_string(nth));
        CopyCollection(start, trial);
        const std::string command =
            kUntraceable + "strace -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
            ":signal=SIGTERM:when=" + std::to_string(nth) + " '" + ToolPath() + "'" + Quoted(args) +
            " >/dev/null 2>'" + dir.File("err") + "'";
        const int status = std::system(command.c_str());
        const std::string err = ReadBytes(dir.File("err"));
        const std::string seen = Contents(trial);
        EXPECT_TRUE(seen == old_contents || seen == new_contents) << seen << err;
        EXPECT_EQ(RunTool({"check", trial}).status, 0) << err;
        if (err.find("nothing was changed") != std::string::npos) {
          ++said;
          EXPECT_EQ(seen, old_contents) << err;
        }
        if (seen == new_contents && WIFEXITED(status) && WEXITSTATUS(status) != 0) ++after_swap;
      }
    }
  }
  // Both kinds of moment were met.
  EXPECT_GT(said, 0);
  EXPECT_GT(after_swap, 0);
}

}  // namespace
}  // namespace torvdb
