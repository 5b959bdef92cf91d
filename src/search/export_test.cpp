#include "search/export.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/temporary_directory.h"
#include "store/record.h"
#include "support/fake_file_system.h"
#include "support/fakes.h"
#include "support/screen_text.h"
#include "support/search_fixture.h"
#include "ui/console.h"

namespace search {
namespace {

namespace fs = std::filesystem;
using search_testing::Article;
using search_testing::InDirectory;
using search_testing::InstalledCollection;
using search_testing::ReadFile;
using search_testing::WriteFile;
using testing_support::FakeCommandRunner;
using testing_support::FakeFileSystem;
using testing_support::FileOp;
using testing_support::RowText;
using testing_support::ToneCall;

class ExportTest : public testing_support::FramedConsoleTest {
 protected:
  ExportTest()
      : collection_({Article("123", "Disk full", "line one\nline two"),
                     Article("7", "Big", std::string(70000, 'b') + "\nend"),
                     Article("8", "Last", "last body")}),
        in_cwd_(cwd_.path()) {
    InstallCommandRunner(&runner);
  }
  ~ExportTest() override { InstallCommandRunner(nullptr); }

  // Makes article `num` of the collection current, as the browser does.
  void Select(const std::string& num) {
    bool found = false;
    ASSERT_TRUE(scan::FindArticle(collection_.table(), num, state.CurrentRecord, found).ok());
    ASSERT_TRUE(found) << num;
  }
  std::string Expected(std::string_view body) { return scan::ArticleFileBytes(body); }
  // Entries of the current directory.
  std::vector<std::string> CwdEntries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cwd_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  InstalledCollection collection_;
  testing_support::TempDir cwd_;
  InDirectory in_cwd_;
  FakeCommandRunner runner;
  ProgramState state;
};

TEST_F(ExportTest, WriteOutLeavesTheFileAndSaysSo) {
  Select("123");
  const mode_t old_mask = ::umask(022);
  const base::Status status = ExportArticle(state, ExportMode::kWriteOut);
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(ReadFile("Q123.TXT"), Expected("line one\nline two"));
  EXPECT_EQ(RowText(25),
            ("File was written to Q123.TXT. Press any key to continue." + std::string(80, ' '))
                .substr(0, 80));
  EXPECT_TRUE(testing_support::RowHasAttr(25, ui::AttributeOf(17, 4)));
  EXPECT_EQ(speaker.tones, (std::vector<ToneCall>{{2600, 2}, {1300, 2}}));
  EXPECT_EQ(CwdEntries(), std::vector<std::string>{"Q123.TXT"});  // no temporary file left
  EXPECT_TRUE(runner.commands.empty());
  // An ordinary file for the user, not the private mode of a temporary one.
  EXPECT_EQ(fs::status("Q123.TXT").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read |
                                                      fs::perms::others_read);
}

TEST_F(ExportTest, BodiesPastTheFileEndAndOver32767BytesExportWhole) {
  Select("7");
  ASSERT_TRUE(ExportArticle(state, ExportMode::kWriteOut).ok());
  EXPECT_EQ(ReadFile("Q7.TXT"), Expected(std::string(70000, 'b') + "\nend"));

  // A body that runs past the end of the file: the missing bytes read as zero.
  Select("8");
  store::ArticleRecord past_end = state.CurrentRecord;
  past_end.LENGTH = past_end.LENGTH + 2;
  state.CurrentRecord = past_end;
  ASSERT_TRUE(ExportArticle(state, ExportMode::kWriteOut).ok());
  EXPECT_EQ(ReadFile("Q8.TXT"), Expected(std::string("last body\0\0", 11)));
}

TEST_F(ExportTest, WriteOutReplacesAtomically) {
  // A second name for the old file shows whether it was replaced (the other
  // name keeps the old bytes) or rewritten in place.
  WriteFile("Q123.TXT", "old contents");
  ASSERT_EQ(::link("Q123.TXT", "other-name"), 0);
  Select("123");
  ASSERT_TRUE(ExportArticle(state, ExportMode::kWriteOut).ok());
  EXPECT_EQ(ReadFile("Q123.TXT"), Expected("line one\nline two"));
  EXPECT_EQ(ReadFile("other-name"), "old contents");
}

TEST_F(ExportTest, FailedWriteOutLeavesNoPartialFile) {
  ASSERT_TRUE(fs::create_directory("Q123.TXT"));  // rename cannot replace it
  WriteFile("Q123.TXT/keep", "kept");
  Select("123");
  const base::Status status = ExportArticle(state, ExportMode::kWriteOut);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(ReadFile("Q123.TXT/keep"), "kept");
  EXPECT_EQ(CwdEntries(), std::vector<std::string>{"Q123.TXT"});
  EXPECT_TRUE(speaker.tones.empty());
}

TEST_F(ExportTest, PlantedLinkIsReplacedNotFollowed) {
  WriteFile("victim", "precious");
  fs::create_symlink("victim", "Q123.TXT");
  Select("123");
  ASSERT_TRUE(ExportArticle(state, ExportMode::kWriteOut).ok());
  EXPECT_EQ(ReadFile("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink("Q123.TXT"));
  EXPECT_EQ(ReadFile("Q123.TXT"), Expected("line one\nline two"));
}

TEST_F(ExportTest, RefusesANumberThatIsNotDigits) {
  Select("123");
  std::copy_n("../x/1", 6, state.CurrentRecord.NUM.begin());
  for (ExportMode mode : {ExportMode::kView, ExportMode::kWriteOut}) {
    EXPECT_EQ(ExportArticle(state, mode).code(), base::kBadFileName);
  }
  EXPECT_TRUE(CwdEntries().empty());
  EXPECT_TRUE(runner.commands.empty());
}

// The path a command "VIEWER PATH" names.
std::string PathOf(const std::string& command, const std::string& viewer) {
  const std::string prefix = viewer + " ";
  EXPECT_TRUE(command.starts_with(prefix)) << command;
  return command.substr(prefix.size());
}

TEST_F(ExportTest, ViewRunsTheViewerOnAPrivateCopyAndRemovesIt) {
  WriteFile("Q123.TXT", "written out earlier");  // viewing never touches it
  std::string seen_path;
  std::string seen_bytes;
  fs::perms dir_perms{};
  std::string screen_row1;
  runner.on_run = [&](const std::string& command) {
    seen_path = PathOf(command, state.ViewerCommand);
    seen_bytes = ReadFile(seen_path);
    dir_perms = fs::status(fs::path(seen_path).parent_path()).permissions();
    screen_row1 = RowText(1);
    return base::Status::Ok();
  };
  Select("123");
  ASSERT_TRUE(ExportArticle(state, ExportMode::kView).ok());
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(fs::path(seen_path).filename(), "Q123.TXT");
  EXPECT_NE(fs::path(seen_path).parent_path(), fs::current_path());
  // What a fatal signal during the run must remove: the file, then its directory.
  ASSERT_EQ(runner.cleanups.size(), 1u);
  EXPECT_EQ(runner.cleanups[0].file, seen_path);
  EXPECT_EQ(runner.cleanups[0].directory, fs::path(seen_path).parent_path().string());
  EXPECT_EQ(seen_bytes, Expected("line one\nline two"));
  EXPECT_EQ(dir_perms, fs::perms::owner_all);
  EXPECT_EQ(screen_row1, std::string(80, ' '));  // the screen was handed back
  EXPECT_FALSE(fs::exists(seen_path));
  EXPECT_FALSE(fs::exists(fs::path(seen_path).parent_path()));
  EXPECT_EQ(ReadFile("Q123.TXT"), "written out earlier");
  EXPECT_NE(RowText(1).find(ui::kProgramBanner), std::string::npos);  // the frame is back
  EXPECT_EQ(ui::TextAreaTop(), 3);
}

TEST_F(ExportTest, ViewerThatRemovedTheFileIsFine) {
  std::string seen_path;
  runner.on_run = [&](const std::string& command) {
    seen_path = PathOf(command, state.ViewerCommand);
    fs::remove(seen_path);
    return base::Status::Ok();
  };
  Select("123");
  EXPECT_TRUE(ExportArticle(state, ExportMode::kView).ok());
  EXPECT_FALSE(fs::exists(fs::path(seen_path).parent_path()));
}

TEST_F(ExportTest, FailedViewerStartStillRepaintsAndCleansUp) {
  std::string seen_path;
  runner.on_run = [&](const std::string& command) {
    seen_path = PathOf(command, state.ViewerCommand);
    return base::Status(base::kOutOfMemory);
  };
  Select("123");
  EXPECT_EQ(ExportArticle(state, ExportMode::kView).code(), base::kOutOfMemory);
  EXPECT_FALSE(fs::exists(fs::path(seen_path).parent_path()));
  EXPECT_EQ(ui::TextAreaTop(), 3);
}

TEST_F(ExportTest, PathIsQuotedForTheShell) {
  // A temporary directory whose name the shell would split and unquote.
  testing_support::TempDir odd_base;
  const std::string odd = odd_base.File("it's a $dir");
  fs::create_directory(odd);
  const std::string saved = platform::TemporaryDirectory();
  platform::SetTemporaryDirectory(odd);
  state.ViewerCommand = "cat";
  std::string output;
  runner.on_run = [&](const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");  // the real shell reads the command
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return base::Status::Ok();
  };
  Select("123");
  const base::Status status = ExportArticle(state, ExportMode::kView);
  platform::SetTemporaryDirectory(saved);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(output, Expected("line one\nline two"));
  EXPECT_TRUE(fs::is_empty(odd));
}

TEST_F(ExportTest, NoCommandRunnerIsAnError) {
  InstallCommandRunner(nullptr);
  Select("123");
  EXPECT_FALSE(ExportArticle(state, ExportMode::kView).ok());
  EXPECT_EQ(ui::TextAreaTop(), 3);
}

// The keyword reaches the viewer through the runner, never the program's
// own environment: one the user set before starting the program is not the
// viewer's, and the program's stays as it was throughout.
TEST_F(ExportTest, TheViewerFindsTheSearchKeywordInItsEnvironment) {
  std::vector<std::string> program_saw;
  runner.on_run = [&](const std::string&) {
    const char* value = getenv(kKeywordVariable);
    program_saw.push_back(value != nullptr ? value : "(unset)");
    return base::Status::Ok();
  };
  setenv(kKeywordVariable, "from the shell", 1);
  Select("123");
  ASSERT_TRUE(ExportArticle(state, ExportMode::kView, "DISK FULL").ok());
  ASSERT_TRUE(ExportArticle(state, ExportMode::kView).ok());  // retrieval by number
  ASSERT_TRUE(ExportArticle(state, ExportMode::kWriteOut, "DISK").ok());
  unsetenv(kKeywordVariable);
  using Changes = platform::EnvironmentChanges;
  EXPECT_EQ(runner.environments, (std::vector<Changes>{Changes{{kKeywordVariable, "DISK FULL"}},
                                                       Changes{{kKeywordVariable, std::nullopt}}}));
  EXPECT_EQ(program_saw, (std::vector<std::string>{"from the shell", "from the shell"}));
}

TEST(ViewerNameTest, IsTheFirstWordOfTheCommand) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"viewer", "viewer"},
      {"less -I -p \"$PELMORA_KEYWORD\"", "less"},
      {"  /opt/my\tviewer", "/opt/my"},
      {"", ""},
  };
  for (const auto& [command, name] : cases) EXPECT_EQ(ViewerName(command), name) << command;
}

// The file system the export writes through, faked: it keeps the files in
// memory and records the state at each wait for a key.
class FakedFilesExportTest : public ExportTest {
 protected:
  class Keyboard : public testing_support::ScreenKeyboard {
   public:
    explicit Keyboard(const FakeFileSystem& files) : files_(files) {}
    std::string WaitKey() override {
      files_at_wait.push_back(files_.files.size() + files_.directories.size());
      return ScreenKeyboard::WaitKey();
    }
    std::vector<std::size_t> files_at_wait;

   private:
    const FakeFileSystem& files_;
  };

  FakedFilesExportTest() : keys(files) {
    InstallFileSystem(&files);
    ui::InstallConsole(&keys, &speaker, &display);
  }
  ~FakedFilesExportTest() override { InstallFileSystem(nullptr); }

  // The file the viewer was given, read from the fake when it runs.
  void RecordViewed() {
    runner.on_run = [this](const std::string& command) {
      viewed_path = PathOf(command, state.ViewerCommand);
      viewed = files.files.contains(viewed_path) ? files.files[viewed_path] : "(missing)";
      return base::Status::Ok();
    };
  }
  bool NothingLeft() const { return files.files.empty() && files.directories.empty(); }

  FakeFileSystem files;
  Keyboard keys;
  std::string viewed_path;
  std::string viewed;
};

TEST_F(FakedFilesExportTest, AViewerThatCouldNotBeRunIsReportedAfterTheRepaint) {
  RecordViewed();
  state.ViewerCommand = "no-such-viewer --quiet";
  for (int exit_status : {127, 126}) {
    SCOPED_TRACE(exit_status);
    runner.exit_status = exit_status;
    keys.Push("x");
    keys.files_at_wait.clear();
    keys.screens_at_wait.clear();
    Select("123");
    ASSERT_TRUE(ExportArticle(state, ExportMode::kView).ok());
    EXPECT_EQ(viewed, Expected("line one\nline two"));  // the file was there for it
    ASSERT_EQ(keys.screens_at_wait.size(), 1u);
    const platform::Frame& shown = keys.last_seen();
    EXPECT_EQ(RowText(shown, 24), ui::FullWidth("Error: Viewer program no-such-viewer could "
                                                "not be started"));
    EXPECT_NE(RowText(shown, 1).find(ui::kProgramBanner), std::string::npos);  // repainted first
    EXPECT_EQ(keys.files_at_wait, std::vector<std::size_t>{0});  // and the file removed first
    EXPECT_EQ(keys.pending(), 0u);
  }
}

TEST_F(FakedFilesExportTest, AnyOtherExitStatusOfTheViewerIsNotExamined) {
  RecordViewed();
  for (int exit_status : {0, 1, 2, 125, 128, 130, 255}) {
    runner.exit_status = exit_status;
    Select("123");
    EXPECT_TRUE(ExportArticle(state, ExportMode::kView).ok()) << exit_status;
    EXPECT_TRUE(keys.screens_at_wait.empty()) << exit_status;  // no message waits for a key
    EXPECT_TRUE(NothingLeft());
  }
}

// No step of the export captures its errors: each failure comes back for the
// fatal stop, and no file, partial or whole, stays behind.
TEST_F(FakedFilesExportTest, EveryFailedWriteComesBackWithNothingLeft) {
  struct Case {
    const char* what;
    ExportMode mode;
    FileOp op;
    int nth;
    int code;
  };
  const std::vector<Case> cases = {
      {"full disk at write-out", ExportMode::kWriteOut, FileOp::kAppend, 1, base::kDiskFull},
      {"full disk in the second piece", ExportMode::kWriteOut, FileOp::kAppend, 2, base::kDiskFull},
      {"no temporary file", ExportMode::kWriteOut, FileOp::kCreateTemporary, 1,
       base::kPermissionDenied},
      {"failed rename at the end", ExportMode::kWriteOut, FileOp::kFinish, 1,
       base::kPermissionDenied},
      {"no private directory", ExportMode::kView, FileOp::kMakePrivateDirectory, 1,
       base::kPermissionDenied},
      {"no viewing file", ExportMode::kView, FileOp::kCreateNew, 1, base::kDeviceIoError},
      {"full disk while viewing", ExportMode::kView, FileOp::kAppend, 1, base::kDiskFull},
      {"failed close while viewing", ExportMode::kView, FileOp::kFinish, 1, base::kDeviceIoError},
      {"the file cannot be removed", ExportMode::kView, FileOp::kRemove, 1,
       base::kPermissionDenied},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeFileSystem fresh;
    InstallFileSystem(&fresh);
    fresh.FailNth(k.op, k.nth, k.code);
    runner.commands.clear();
    speaker.tones.clear();
    Select("7");  // 70,004 bytes: two pieces
    EXPECT_EQ(ExportArticle(state, k.mode).code(), k.code);
    EXPECT_EQ(fresh.Count(k.op), k.nth);
    if (k.op != FileOp::kRemove) {
      EXPECT_TRUE(fresh.files.empty());
      EXPECT_TRUE(fresh.directories.empty());
      EXPECT_TRUE(runner.commands.empty());
    }
    EXPECT_TRUE(speaker.tones.empty());  // no notice of a write that did not happen
    EXPECT_TRUE(CwdEntries().empty());
  }
}

// A damaged LENGTH of 2^31-1 over a small text file: the file is written a
// piece at a time, so memory stays small; here the disk fills up on the way.
TEST_F(FakedFilesExportTest, AHugeBodyGoesOutInPiecesUntilTheDiskIsFull) {
  Select("8");
  state.CurrentRecord.LENGTH = 2147483647;
  files.FailNth(FileOp::kAppend, 40, base::kDiskFull);
  EXPECT_EQ(ExportArticle(state, ExportMode::kWriteOut).code(), base::kDiskFull);
  EXPECT_EQ(files.Count(FileOp::kAppend), 40);
  EXPECT_LE(files.LargestAppend(), 2 * scan::kArticlePiece);
  EXPECT_TRUE(files.files.empty());
}

}  // namespace
}  // namespace search
