// Faults of the article file's writes, met the way the user meets them: from
// the menu through a search and the result list, or retrieval by number. No
// step of an export captures its errors, so each ends in the program's one
// fatal stop: the terminal given back first, then the message, exit status 2,
// and no article file left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "app/pelmora.h"
#include "search/export.h"
#include "support/collection_fixture.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"
#include "support/screen_text.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeFileSystem;
using testing_support::FileOp;

class ExportFaultTest : public testing_support::ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    testing_support::BuildCollection(dir_.path(),
                                     {{"7", "Paper jam", "Writer", "1", "DOS", "the body\n"}});
    old_dir_ = fs::current_path();
    fs::current_path(dir_.path());
    search::InstallFileSystem(&files_);
    search::InstallCommandRunner(&runner_);
    // Stands in for the terminal: it says what the fatal stop found.
    SetTerminalRestorer([this] {
      std::fprintf(stderr, "terminal given back, %zu files and %zu directories left, %zu runs\n",
                   files_.files.size(), files_.directories.size(), runner_.commands.size());
    });
  }
  void TearDown() override {
    SetTerminalRestorer(nullptr);
    search::InstallCommandRunner(nullptr);
    search::InstallFileSystem(nullptr);
    fs::current_path(old_dir_);
    ConsoleTest::TearDown();
  }

  testing_support::TempDir dir_;
  fs::path old_dir_;
  FakeFileSystem files_;
  testing_support::FakeCommandRunner runner_;
};

TEST_F(ExportFaultTest, EachFailedWriteIsTheFatalStopWithNothingLeft) {
  // Title search for "jam", then F1 (write out) or RETURN (view) on the hit;
  // or retrieval by number of Q7, which views.
  const std::vector<std::string> write_out = {"\r", "jam\r", "\x01"};
  const std::vector<std::string> view = {"\r", "jam\r", "\r"};
  const std::vector<std::string> retrieve = {platform::ExtendedKey('P'), platform::ExtendedKey('P'),
                                             "\r", "7\r"};
  struct Case {
    const char* what;
    std::vector<std::string> keys;
    FileOp op;
    int code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"full disk at write-out", write_out, FileOp::kAppend, base::kDiskFull, "Disk full"},
      {"failed rename at write-out", write_out, FileOp::kFinish, base::kPermissionDenied,
       "Permission denied"},
      {"no private directory", view, FileOp::kMakePrivateDirectory, base::kPermissionDenied,
       "Permission denied"},
      {"full disk while viewing", view, FileOp::kAppend, base::kDiskFull, "Disk full"},
      {"full disk viewing by number", retrieve, FileOp::kAppend, base::kDiskFull, "Disk full"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    files_ = FakeFileSystem();
    files_.FailNth(k.op, 1, k.code);
    EXPECT_EXIT(
        {
          for (const std::string& key : k.keys) {
            if (key.front() == '\0') {
              keyboard.Push(key);  // an extended key
            } else {
              keyboard.Type(key);
            }
          }
          RunPelmora({}, keyboard);
        },
        testing::ExitedWithCode(kFatalExitStatus),
        "terminal given back, 0 files and 0 directories left, 0 runs\n"
        "Pelmora stopped: " +
            std::string(k.message));
  }
}

}  // namespace
}  // namespace app
