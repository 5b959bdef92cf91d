// The program without its module of the commands that read sources
// (source_module.h): every other command runs, and one that reads sources
// says what is missing and changes nothing; the module beside the program
// is found there.
#include "source_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::ScopedEnv;
using torvdb_testing::ToolPath;
using torvdb_testing::WriteBytes;

TEST(SourceModuleTest, OnlyTheCommandsThatReadSourcesNeedIt) {
  const fs::path built = fs::path(ToolPath()).parent_path();
  // Where the programs the tests start are scripts standing for them
  // (scripts/cross-arm64), a copy of the script finds no program.
  std::string start(2, '\0');
  std::ifstream((built / "torvdb").string()).read(start.data(), 2);
  if (start == "#!") {
    GTEST_SKIP() << "torvdb is a script here";
  }
  TempDir dir;
  const fs::path bin = fs::path(dir.path()) / "bin";
  fs::create_directories(bin);
  fs::copy_file(built / "torvdb", bin / "torvdb");
  for (const auto& entry : fs::directory_iterator(built)) {
    if (entry.path().filename().string().starts_with("libtorvisam.so")) {
      fs::copy_file(entry.path(), bin / entry.path().filename());
    }
  }
  WriteBytes(dir.File("src/4711.txt"),
             "Number: 4711\nTitle: Printer output stops\nProduct: P\nVersion: 1\nOS: Linux\n\n"
             "Line one\n");
  const ScopedEnv program_dir("PELMORA_BIN_DIR", bin.c_str());
  const std::string sample = dir.File("sample");
  EXPECT_EQ(RunTool({"sample", "--articles", "3", "-C", sample}).status, kExitOk);
  const torvdb_testing::ToolResult listed = RunTool({"list", "-C", sample});
  EXPECT_EQ(listed.status, kExitOk) << listed.err;
  EXPECT_EQ(RunTool({"check", "-C", sample}).status, kExitOk);

  const std::string built_collection = dir.File("built");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"build", "-C", built_collection, dir.File("src")},
           {"sync", "-C", built_collection, dir.File("src")},
           {"add", "-C", sample, dir.File("src")},
           {"export", "--out", dir.File("exported"), sample}}) {
    SCOPED_TRACE(args[0]);
    const torvdb_testing::ToolResult result = RunTool(args);
    EXPECT_EQ(result.status, kExitFailure);
    EXPECT_TRUE(result.err.starts_with("torvdb " + args[0] +
                                       ": cannot load the readers of sources (" +
                                       TORVDB_SOURCES_LIBRARY_NAME "): "))
        << result.err;
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(fs::exists(built_collection));
  EXPECT_FALSE(fs::exists(dir.File("exported")));

  fs::copy_file(built / TORVDB_SOURCES_LIBRARY_NAME, bin / TORVDB_SOURCES_LIBRARY_NAME);
  const torvdb_testing::ToolResult result =
      RunTool({"build", "-C", built_collection, dir.File("src")});
  EXPECT_EQ(result.status, kExitOk) << result.err;
  EXPECT_TRUE(fs::exists(built_collection + "/torvdb.dat"));
}

}  // namespace
}  // namespace torvdb
