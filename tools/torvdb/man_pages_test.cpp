// A folder of manual pages as a system installs them comes in: compressed
// pages in a language's folder, their product from torvdb.yaml, each
// found by its NAME line and its text.
#include <gtest/gtest.h>

#include <string>

#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::ReadBytes;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

const std::string kPages = std::string(INTAKE_TESTDATA_DIR) + "/man/";

TEST(ManPagesTest, AnInstalledFolderComesInAndIsFound) {
  TempDir dir;
  WriteBytes(dir.File("man/de/man1/frob.1.gz"), ReadBytes(kPages + "frob_de.1.gz"));
  WriteBytes(dir.File("man/man7/gadget.7"), ReadBytes(kPages + "gadget.7"));
  WriteBytes(dir.File("man/man1/unfrob.1"), ReadBytes(kPages + "unfrob.1"));
  WriteBytes(dir.File("man/torvdb.yaml"), "product: Manual pages\nversion: \"12\"\nos: Linux\n");
  const auto built = RunTool({"build", "-C", dir.File("db"), dir.File("man")});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err,
            "torvdb build: warning: " + dir.File("man/man1/unfrob.1") +
                ": skipped: it only includes \"man1/frob.1\", which comes in by itself\n");
  EXPECT_NE(built.out.find(": 2 articles"), std::string::npos) << built.out;

  const auto title = RunTool({"search", "--title", "FROBBED FORM", dir.File("db")});
  EXPECT_EQ(title.status, 0) << title.err;
  EXPECT_NE(title.out.find("frob, unfrob - turn widgets--and gadgets--into frobbed form"),
            std::string::npos)
      << title.out;
  const auto content = RunTool({"search", "--content", "STAYS WHOLE", dir.File("db")});
  EXPECT_EQ(content.status, 0) << content.err;
  EXPECT_NE(content.out.find("frob, unfrob"), std::string::npos) << content.out;
}

}  // namespace
}  // namespace torvdb
