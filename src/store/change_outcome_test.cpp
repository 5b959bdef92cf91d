// What a failed change says it left, against what opening the collection
// shows: each call the builder and the updater make through the file
// system failed in turn, on real files.
#include "store/change_outcome.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/text.h"
#include "store/collection.h"
#include "support/collection_fixture.h"
#include "support/fake_file_system.h"

namespace store {
namespace {

using testing_support::FakeFileSystem;
using testing_support::FileCall;
using testing_support::FileOp;
using testing_support::TempDir;

// "NUM:TITLE:body;" for every article along NumIdx.
std::string Contents(const std::string& dir) {
  Collection c;
  const base::Status opened = OpenCollection(dir, c);
  if (!opened.ok()) return "open failed: " + opened.Message();
  std::string all;
  const base::Status walked = WalkIndex(*c.table, kNumIdx, [&](const ArticleRecord& r) {
    std::string body(static_cast<size_t>(r.LENGTH), '?');
    RETURN_IF_ERROR(c.text->Read(r.START, body));
    all += base::Trim(Text(r.NUM)) + ":" + base::Trim(Text(r.TITLE)) + ":" + body + ";";
    return base::Status::Ok();
  });
  if (!walked.ok()) return "walk failed: " + walked.Message();
  return all;
}

// A change through `files`: a build, an add, a remove.
using Change = std::function<base::Status(const std::string& dir, platform::FileSystem& files)>;

base::Status Build(const std::string& dir, platform::FileSystem& files) {
  CollectionBuilder builder({}, files);
  RETURN_IF_ERROR(builder.Begin(dir));
  RETURN_IF_ERROR(builder.Add(MakeRecord("2", "New", "P", "V", "O", 0, 0), "new body"));
  return builder.Commit();
}

base::Status Add(const std::string& dir, platform::FileSystem& files) {
  CollectionUpdater updater({}, files);
  RETURN_IF_ERROR(updater.Begin(dir));
  bool replaced = false;
  RETURN_IF_ERROR(updater.Add(MakeRecord("7", "Added", "P", "V", "O", 0, 0), "added", replaced));
  return updater.Commit();
}

base::Status Remove(const std::string& dir, platform::FileSystem& files) {
  CollectionUpdater updater({}, files);
  RETURN_IF_ERROR(updater.Begin(dir));
  bool found = false;
  RETURN_IF_ERROR(updater.Remove("1", found));
  return updater.Commit();
}

TEST(ChangeOutcomeTest, LeftAsItWasIsSaidOnlyOfACollectionThatReadsAsBefore) {
  const struct {
    const char* name;
    Change change;
  } changes[] = {{"build", Build}, {"add", Add}, {"remove", Remove}};
  const std::vector<testing_support::FixtureArticle> old = {{"1", "Old", "P", "V", "O", "old"},
                                                            {"3", "Kept", "P", "V", "O", "kept"}};
  for (const auto& [name, change] : changes) {
    // The calls a change that succeeds makes, by kind.
    std::map<FileOp, int> counts;
    std::string before;
    std::string after;
    {
      TempDir dir;
      ASSERT_TRUE(testing_support::BuildCollection(dir.path(), old));
      before = Contents(dir.path());
      FakeFileSystem files(platform::RealFileSystem());
      ASSERT_TRUE(change(dir.path(), files).ok()) << name;
      after = Contents(dir.path());
      ASSERT_NE(after, before) << name;
      for (const FileCall& call : files.calls) ++counts[call.op];
    }
    for (const auto& [op, count] : counts) {
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(name) + ": call " + std::to_string(nth) + " of kind " +
                     std::to_string(static_cast<int>(op)) + " fails");
        TempDir dir;
        ASSERT_TRUE(testing_support::BuildCollection(dir.path(), old));
        FakeFileSystem files(platform::RealFileSystem());
        files.FailNth(op, nth, base::kDeviceIoError);
        const base::Status status = change(dir.path(), files);
        const std::string seen = Contents(dir.path());
        EXPECT_TRUE(seen == before || seen == after) << seen;
        if (status.ok()) {
          EXPECT_EQ(seen, after);
          continue;
        }
        const std::string said = WhatAFailedChangeLeft(dir.path(), "C");
        EXPECT_EQ(said == "the collection in C was left as it was", seen == before) << said;
      }
    }
  }
}

// A failure after the build's commit point (the directory's last sync)
// leaves the new collection: said as it is, not as "left as it was".
TEST(ChangeOutcomeTest, AFailureAfterTheSwapSaysTheChangeMayHaveBeenMade) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  FakeFileSystem files(platform::RealFileSystem());
  int syncs = 0;
  {
    FakeFileSystem counting(platform::RealFileSystem());
    TempDir scratch;
    ASSERT_TRUE(
        testing_support::BuildCollection(scratch.path(), {{"1", "Old", "P", "V", "O", "o"}}));
    ASSERT_TRUE(Build(scratch.path(), counting).ok());
    for (const FileCall& call : counting.calls) syncs += call.op == FileOp::kSyncDirectory;
  }
  files.FailNth(FileOp::kSyncDirectory, syncs, base::kDeviceIoError);
  EXPECT_FALSE(Build(dir.path(), files).ok());
  EXPECT_EQ(Contents(dir.path()), "2:New:new body;");
  EXPECT_EQ(WhatAFailedChangeLeft(dir.path(), "C"),
            "the change may have been made in part or whole: the collection in C is sound but no "
            "longer as it was; torvdb list C shows what it holds");
}

}  // namespace
}  // namespace store
