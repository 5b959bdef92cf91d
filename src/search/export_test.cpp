#include "search/export.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "search/search_fixture.h"
#include "store/record.h"
#include "support/fakes.h"
#include "support/screen_text.h"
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
using testing_support::RowText;
using testing_support::ToneCall;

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
  BuildDisclaimer();
  ASSERT_TRUE(Disclaimer.ends_with("\r\n"));
  const std::vector<std::string> rows = DisclaimerRows();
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
  BuildDisclaimer();  // building again gives the same text, not twice the text
  EXPECT_EQ(DisclaimerRows(), rows);
}

TEST(ArticleFileBytesTest, LinesEndInCrLfAndEveryOtherByteStays) {
  BuildDisclaimer();
  struct Case {
    std::string body;
    std::string expected;  // before the disclaimer
  };
  const std::string long_line(40000, 'x');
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
    EXPECT_EQ(ArticleFileBytes(k.body), k.expected + Disclaimer) << k.body.substr(0, 20);
  }
}

TEST(ArticleFileNameTest, OnlyFromDigits) {
  struct Case {
    std::string num;  // all 6 bytes of NUM
    bool ok;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"   123", true, "Q123.TXT"},    {"123456", true, "Q123456.TXT"},
      {"000042", true, "Q000042.TXT"}, {"      ", true, "Q.TXT"},
      {"42    ", true, "Q42.TXT"},     {"  12 3", false, ""},
      {"../etc", false, ""},           {"  1/2 ", false, ""},
      {"   12a", false, ""},           {std::string("\0\0\0\0\0\0", 6), false, ""},
  };
  for (const Case& k : cases) {
    store::ArticleRecord record{};
    std::copy(k.num.begin(), k.num.end(), record.NUM.begin());
    std::string name = "unchanged";
    const base::Status status = ArticleFileName(record, name);
    EXPECT_EQ(status.ok(), k.ok) << '"' << k.num << '"';
    if (k.ok) {
      EXPECT_EQ(name, k.name);
    } else {
      EXPECT_EQ(status.code(), base::kBadFileName);
      EXPECT_EQ(name, "unchanged");
    }
  }
}

class ExportTest : public testing_support::FramedConsoleTest {
 protected:
  ExportTest()
      : collection_({Article("123", "Disk full", "line one\nline two"),
                     Article("7", "Big", std::string(40000, 'b') + "\nend"),
                     Article("8", "Last", "last body")}),
        in_cwd_(cwd_.path()) {
    InstallCommandRunner(&runner);
  }
  ~ExportTest() override { InstallCommandRunner(nullptr); }

  // Makes article `num` of the collection current, as the browser does.
  void Select(const std::string& num) {
    bool found = false;
    ASSERT_TRUE(FindArticle(collection_.table(), num, store::CurrentRecord, found).ok());
    ASSERT_TRUE(found) << num;
  }
  std::string Expected(std::string_view body) { return ArticleFileBytes(body); }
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
};

TEST_F(ExportTest, WriteOutLeavesTheFileAndSaysSo) {
  Select("123");
  const mode_t old_mask = ::umask(022);
  const base::Status status = ExportArticle(1);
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
  ASSERT_TRUE(ExportArticle(1).ok());
  EXPECT_EQ(ReadFile("Q7.TXT"), Expected(std::string(40000, 'b') + "\nend"));

  // A body that runs past the end of the file: the missing bytes read as zero.
  Select("8");
  store::ArticleRecord past_end = store::CurrentRecord;
  past_end.LENGTH = past_end.LENGTH + 2;
  store::CurrentRecord = past_end;
  ASSERT_TRUE(ExportArticle(1).ok());
  EXPECT_EQ(ReadFile("Q8.TXT"), Expected(std::string("last body\0\0", 11)));
}

// A damaged record whose LENGTH asks for more memory than the process may
// have is an "Out of memory" error, not an uncaught exception. The child
// runs with its address space capped so the allocation really fails.
TEST_F(ExportTest, LengthBeyondMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap allows";
#endif
  Select("8");
  store::ArticleRecord huge = store::CurrentRecord;
  huge.LENGTH = 2147483647;
  store::CurrentRecord = huge;
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit cap{512u << 20, 512u << 20};
    const bool capped = setrlimit(RLIMIT_AS, &cap) == 0;
    const base::Status status = ExportArticle(1);
    _exit(capped && status.code() == base::kOutOfMemory ? 0 : 1);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_FALSE(fs::exists("Q8.TXT"));
}

TEST_F(ExportTest, WriteOutReplacesAtomically) {
  // A second name for the old file shows whether it was replaced (the other
  // name keeps the old bytes) or rewritten in place.
  WriteFile("Q123.TXT", "old contents");
  ASSERT_EQ(::link("Q123.TXT", "other-name"), 0);
  Select("123");
  ASSERT_TRUE(ExportArticle(1).ok());
  EXPECT_EQ(ReadFile("Q123.TXT"), Expected("line one\nline two"));
  EXPECT_EQ(ReadFile("other-name"), "old contents");
}

TEST_F(ExportTest, FailedWriteOutLeavesNoPartialFile) {
  ASSERT_TRUE(fs::create_directory("Q123.TXT"));  // rename cannot replace it
  WriteFile("Q123.TXT/keep", "kept");
  Select("123");
  const base::Status status = ExportArticle(1);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(ReadFile("Q123.TXT/keep"), "kept");
  EXPECT_EQ(CwdEntries(), std::vector<std::string>{"Q123.TXT"});
  EXPECT_TRUE(speaker.tones.empty());
}

TEST_F(ExportTest, PlantedLinkIsReplacedNotFollowed) {
  WriteFile("victim", "precious");
  fs::create_symlink("victim", "Q123.TXT");
  Select("123");
  ASSERT_TRUE(ExportArticle(1).ok());
  EXPECT_EQ(ReadFile("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink("Q123.TXT"));
  EXPECT_EQ(ReadFile("Q123.TXT"), Expected("line one\nline two"));
}

TEST_F(ExportTest, RefusesANumberThatIsNotDigits) {
  Select("123");
  std::copy_n("../x/1", 6, store::CurrentRecord.NUM.begin());
  for (int16_t mode : {0, 1}) {
    EXPECT_EQ(ExportArticle(mode).code(), base::kBadFileName);
  }
  EXPECT_TRUE(CwdEntries().empty());
  EXPECT_TRUE(runner.commands.empty());
}

// The path a command "viewer PATH" names.
std::string PathOf(const std::string& command) {
  const std::string prefix = ViewerCommand + " ";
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
    seen_path = PathOf(command);
    seen_bytes = ReadFile(seen_path);
    dir_perms = fs::status(fs::path(seen_path).parent_path()).permissions();
    screen_row1 = RowText(1);
    return base::Status::Ok();
  };
  Select("123");
  ASSERT_TRUE(ExportArticle(0).ok());
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(fs::path(seen_path).filename(), "Q123.TXT");
  EXPECT_NE(fs::path(seen_path).parent_path(), fs::current_path());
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
    seen_path = PathOf(command);
    fs::remove(seen_path);
    return base::Status::Ok();
  };
  Select("123");
  EXPECT_TRUE(ExportArticle(0).ok());
  EXPECT_FALSE(fs::exists(fs::path(seen_path).parent_path()));
}

TEST_F(ExportTest, FailedViewerStartStillRepaintsAndCleansUp) {
  std::string seen_path;
  runner.on_run = [&](const std::string& command) {
    seen_path = PathOf(command);
    return base::Status(base::kOutOfMemory);
  };
  Select("123");
  EXPECT_EQ(ExportArticle(0).code(), base::kOutOfMemory);
  EXPECT_FALSE(fs::exists(fs::path(seen_path).parent_path()));
  EXPECT_EQ(ui::TextAreaTop(), 3);
}

TEST_F(ExportTest, PathIsQuotedForTheShell) {
  // A temporary directory whose name the shell would split and unquote.
  testing_support::TempDir odd_base;
  const std::string odd = odd_base.File("it's a $dir");
  fs::create_directory(odd);
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", odd.c_str(), 1);
  ViewerCommand = "cat";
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
  const base::Status status = ExportArticle(0);
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(output, Expected("line one\nline two"));
  EXPECT_TRUE(fs::is_empty(odd));
}

TEST_F(ExportTest, NoCommandRunnerIsAnError) {
  InstallCommandRunner(nullptr);
  Select("123");
  EXPECT_FALSE(ExportArticle(0).ok());
  EXPECT_EQ(ui::TextAreaTop(), 3);
}

}  // namespace
}  // namespace search
