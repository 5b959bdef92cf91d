// A build's plan over the fake file system: what a folder holds and says
// (torvdb.yaml, names that are no articles, hidden files), a source that
// cannot be read set aside under keep_going, and a source that changed
// between the plan and the write caught when its body is read again; and
// the same plan of real files whatever the number of threads reading them.
#include "intake/build_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/record.h"
#include "support/collection_fixture.h"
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

// Every article, every problem and every source set aside of a plan, as
// one string to compare.
std::string Everything(const BuildPlan& plan, const PlanReport& report) {
  std::string all;
  for (const auto* problems :
       {&report.errors, &report.warnings, &report.skipped, &report.passed_over}) {
    for (const SourceProblem& problem : *problems) all += problem.ToString() + "\n";
    all += "--\n";
  }
  for (const SetAsideFile& aside : plan.set_aside()) {
    all += plan.files().Path(aside.file) + " set aside " +
           std::to_string(static_cast<int>(aside.source.reason)) + "\n";
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    store::ArticleRecord record;
    std::string body;
    KnownSource source;
    const base::Status read = plan.Read(i, {}, record, body, &source);
    all += plan.Key(i) + " " + (read.ok() ? "" : read.Message()) +
           std::string(reinterpret_cast<const char*>(&record), sizeof(record)) + body +
           std::to_string(source.number) + " " + std::to_string(source.size) + " " +
           std::to_string(source.hash) + source.origin_url + "\n";
  }
  return all;
}

TEST(BuildPlanTest, ThreadsReadTheSourcesIntoTheSamePlan) {
  testing_support::TempDir dir;
  const std::string docs = dir.File("docs");
  std::filesystem::create_directories(docs + "/html");
  std::filesystem::create_directories(docs + "/md");
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(docs + "/" + name, std::ios::binary) << bytes;
  };
  write("torvdb.yaml", "product: Example Writer\nversion: \"2.1\"\nos: Linux\n");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    // Plain, a duplicate number, a bad header, no header, Markdown to
    // convert, a large HTML page and one in code page 437, in turns.
    switch (i % 7) {
      case 0:
        write(n + ".txt", "Number: " + n + "\nTitle: T" + n + "\n\nbody " + n + "\n");
        break;
      case 1:
        write(n + ".txt", "Number: 3\nTitle: again\n\nsame number\n");
        break;
      case 2:
        write(n + ".txt", "Number: x" + n + "\nTitle: bad\n\nbody\n");
        break;
      case 3:
        write(n + ".txt", "no header at all\n");
        break;
      case 4:
        write("md/" + n + ".md", "---\nnumber: " + n + "\n---\n# Caf\xC3\xA9 " + n +
                                     "\n\n\xE2\x82\xAC and \xE2\x98\x83\r\n");
        break;
      case 5:
        write("html/" + n + ".html", "<meta name=\"number\" content=\"" + n + "\"><title>Page " +
                                         n + "</title><p>" + std::string(400'000 + i, 'x') +
                                         "</p>");
        break;
      default:
        write(n + ".txt", "Encoding: cp437\nNumber: " + n +
                              "\nTitle: Stra\xE1"
                              "e\n\nbody\n");
        break;
    }
  }
  std::string plans[2];
  for (const int threads : {1, 5}) {
    std::vector<SourceProblem> errors;
    SourceFiles files = CollectSourceFiles(platform::RealFileSystem(), {docs}, errors);
    ASSERT_TRUE(errors.empty());
    PlanSettings settings;
    settings.keep_going = true;
    settings.threads = threads;
    settings.kept_bytes = 300'000;  // the later large bodies read again when written
    PlanReport report;
    const BuildPlan plan =
        PlanBuild(platform::RealFileSystem(), std::move(files), {}, settings, report);
    EXPECT_FALSE(report.skipped.empty());
    EXPECT_FALSE(report.warnings.empty());
    EXPECT_FALSE(plan.set_aside().empty());
    EXPECT_GT(plan.size(), 20u);
    plans[threads == 1 ? 0 : 1] = Everything(plan, report);
  }
  EXPECT_EQ(plans[0], plans[1]);
  // Bodies kept in the temporary file, read back out of the files' order.
  EXPECT_NE(plans[0].find("body 0\n"), std::string::npos);
  EXPECT_NE(plans[0].find("body 35\n"), std::string::npos);
  EXPECT_NE(plans[0].find("same number\n"), std::string::npos);
}

// The real file system, but a look at one name throws as memory running
// out would: safe from any thread, as the real one is.
class ThrowingFileSystem : public platform::FileSystem {
 public:
  explicit ThrowingFileSystem(std::string poisoned) : poisoned_(std::move(poisoned)) {}
  using Info = platform::FileInfo;
  base::Status Look(const std::string& path, platform::Follow follow, Info& info) override {
    if (path.ends_with(poisoned_)) throw std::bad_alloc();
    return real_.Look(path, follow, info);
  }
  base::Status Open(const std::string& path, platform::OpenMode mode,
                    std::unique_ptr<platform::File>& file) override {
    return real_.Open(path, mode, file);
  }
  base::Status ListEntriesWithInfo(const std::string& dir,
                                   const std::function<void(std::string_view, platform::EntryKind,
                                                            const Info&)>& visit) override {
    return real_.ListEntriesWithInfo(dir, visit);
  }
  base::Status RealPath(const std::string& path, std::string& real) override {
    return real_.RealPath(path, real);
  }
  base::Status CreateUnnamed(const std::string& dir,
                             std::unique_ptr<platform::File>& file) override {
    return real_.CreateUnnamed(dir, file);
  }
  // The rest a plan never calls.
  base::Status CreateNew(const std::string&, std::unique_ptr<platform::NewFile>&) override {
    return Unused();
  }
  base::Status CreateNewShared(const std::string&, std::unique_ptr<platform::NewFile>&) override {
    return Unused();
  }
  base::Status CreateTemporary(std::string&, std::unique_ptr<platform::NewFile>&) override {
    return Unused();
  }
  base::Status MakePrivateDirectory(std::string_view, std::string&) override { return Unused(); }
  base::Status Remove(const std::string&) override { return Unused(); }
  base::Status RemoveIfUnlocked(const std::string&, bool&) override { return Unused(); }
  base::Status RemoveDirectory(const std::string&) override { return Unused(); }
  base::Status Rename(const std::string&, const std::string&) override { return Unused(); }
  base::Status Link(const std::string&, const std::string&) override { return Unused(); }
  base::Status SyncDirectory(const std::string&) override { return Unused(); }
  base::Status LockDirectory(const std::string&,
                             std::unique_ptr<platform::DirectoryLock>&) override {
    return Unused();
  }
  base::Status List(const std::string&, std::vector<std::string>&) override { return Unused(); }
  base::Status ListEntries(
      const std::string&,
      const std::function<void(std::string_view, platform::EntryKind)>&) override {
    return Unused();
  }
  base::Status MakeDirectories(const std::string&) override { return Unused(); }

 private:
  static base::Status Unused() { return base::Status(base::kIllegalFunctionCall, "unused"); }
  platform::FileSystem& real_ = platform::RealFileSystem();
  const std::string poisoned_;
};

// What a worker's read throws reaches the caller as it would on one
// thread (torvdb says "out of memory"), not an abort of the process.
TEST(BuildPlanTest, WhatAWorkerThrowsReachesTheCaller) {
  testing_support::TempDir dir;
  for (int i = 0; i < 30; ++i) {
    std::ofstream(dir.File(std::to_string(i) + ".txt"), std::ios::binary)
        << "Number: " << i << "\nTitle: T\nProduct: P\nVersion: 1\nOS: O\n\nbody\n";
  }
  for (const int threads : {1, 4}) {
    ThrowingFileSystem fs("/17.txt");
    std::vector<SourceProblem> errors;
    SourceFiles files = CollectSourceFiles(fs, {dir.path()}, errors);
    ASSERT_EQ(files.size(), 30u);
    PlanSettings settings;
    settings.threads = threads;
    PlanReport report;
    EXPECT_THROW(PlanBuild(fs, std::move(files), {}, settings, report), std::bad_alloc) << threads;
  }
}

}  // namespace
}  // namespace intake
