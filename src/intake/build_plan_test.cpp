// A build's plan over the fake file system: what a folder holds and says
// (torvdb.yaml, names that are no articles, hidden files), a source that
// cannot be read set aside under keep_going, and a source that changed
// between the plan and the write caught when its body is read again.
#include "intake/build_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/record.h"
#include "support/fake_file_system.h"

namespace intake {
namespace {

using testing_support::FakeFileSystem;
using testing_support::FileOp;

// A redirect page is no article and no warning: it is counted with the
// other files passed over, named only where every one is asked for.
TEST(BuildPlanTest, ARedirectPageIsPassedOverNotWarnedOf) {
  FakeFileSystem fs;
  fs.directories.insert("/docs");
  fs.files["/docs/torvdb.yaml"] = "product: P\nversion: \"1\"\nos: Linux\n";
  fs.files["/docs/moved.html"] =
      "<html><head><title>Moved</title>"
      "<meta http-equiv=\"Refresh\" content=\"0; url=new.html\"></head>"
      "<body><p>The node you are looking for is at <a href=\"new.html\">new</a>.</p></body>";
  fs.files["/docs/new.html"] =
      "<title>New</title><meta name=\"number\" content=\"8\"><p>The text of its own.</p>";
  std::vector<SourceProblem> errors;
  SourceFiles files = CollectSourceFiles(fs, {"/docs"}, errors);
  ASSERT_TRUE(errors.empty());
  PlanReport report;
  const BuildPlan plan = PlanBuild(fs, std::move(files), {}, {}, report);
  ASSERT_TRUE(report.errors.empty()) << report.errors[0].ToString();
  EXPECT_TRUE(report.warnings.empty()) << report.warnings[0].ToString();
  ASSERT_EQ(report.passed_over.size(), 1u);
  EXPECT_EQ(report.passed_over[0].path, "/docs/moved.html");
  EXPECT_EQ(report.passed_over[0].text, "passed over: a redirect to new.html");
  EXPECT_EQ(plan.size(), 1u);
}

TEST(BuildPlanTest, AFolderReadThroughTheFileSystem) {
  FakeFileSystem fs;
  fs.directories.insert("/docs");
  fs.directories.insert("/docs/sub");
  fs.files["/docs/torvdb.yaml"] = "product: Example Writer\nversion: \"2.1\"\nos: Linux\n";
  fs.files["/docs/a.txt"] = "Number: 5\nTitle: A\n\nbody a\n";
  fs.files["/docs/style.css"] = "p {}\n";
  fs.files["/docs/.a.txt.swp"] = "editor";
  fs.files["/docs/sub/b.txt"] = "Number: 6\nTitle: B\nOS: Other\n\nbody b\n";
  fs.files["/docs/sub/c.txt"] = "Number: 7\nTitle: C\n\nbody c\n";
  std::vector<SourceProblem> errors;
  SourceFiles files = CollectSourceFiles(fs, {"/docs"}, errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files.passed_over(), 1u);
  EXPECT_EQ(files.Key(0), "docs/a.txt");
  EXPECT_EQ(files.Key(2), "docs/sub/c.txt");

  // Each source is opened once, in name order: the third is c.txt.
  fs.FailNth(FileOp::kOpen, fs.Count(FileOp::kOpen) + 3, base::kPermissionDenied);
  PlanSettings settings;
  settings.keep_going = true;
  settings.kept_bytes = 0;  // every body read again when written
  PlanReport report;
  const BuildPlan plan = PlanBuild(fs, std::move(files), {}, settings, report);
  EXPECT_TRUE(report.errors.empty());
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].path, "/docs/sub/c.txt");
  EXPECT_EQ(report.skipped[0].text.rfind("cannot read: ", 0), 0u) << report.skipped[0].text;
  ASSERT_EQ(plan.size(), 2u);

  store::ArticleRecord record;
  std::string body;
  KnownSource source;
  ASSERT_TRUE(plan.Read(1, {}, record, body, &source).ok());
  EXPECT_EQ(store::Text(record.PRODUCT).substr(0, 14), "Example Writer");
  EXPECT_EQ(store::Text(record.OS).substr(0, 6), "Other ");  // the source's own wins
  EXPECT_EQ(body, "body b\n");
  EXPECT_EQ(source.size, static_cast<int64_t>(fs.files["/docs/sub/b.txt"].size()));

  fs.files["/docs/a.txt"] = "Number: 5\nTitle: A\n\nbody a, longer now\n";
  EXPECT_EQ(plan.Read(0, {}, record, body).code(), base::kDeviceIoError);
}

}  // namespace
}  // namespace intake
