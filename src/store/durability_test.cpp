// The order that makes each change durable, read from the calls the real
// builder and updater make through the fake file system over real files:
// bodies synced before the table that points at them takes effect, every
// rename of a swap after what it renames is synced, the directory synced
// after its renames. And what a change that fails leaves: nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/file_system.h"
#include "store/collection.h"
#include "support/collection_fixture.h"
#include "support/fake_file_system.h"

namespace store {
namespace {

using testing_support::FakeFileSystem;
using testing_support::FileCall;
using testing_support::FileOp;
using testing_support::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "torvdb.mdb-lock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// "NUM:TITLE:body;" for every article along NumIdx.
std::string Contents(const std::string& dir) {
  Collection c;
  const base::Status opened = OpenCollection(dir, c);
  if (!opened.ok()) return "open failed: " + opened.Message();
  std::string all;
  const base::Status walked = WalkIndex(*c.table, kNumIdx, [&](const ArticleRecord& r) {
    std::string body(static_cast<size_t>(r.LENGTH), '?');
    RETURN_IF_ERROR(c.text->Read(r.START, body));
    all += std::string(Text(r.NUM)) + ":" + base::Trim(Text(r.TITLE)) + ":" + body + ";";
    return base::Status::Ok();
  });
  if (!walked.ok()) return "walk failed: " + walked.Message();
  return all;
}

// The temporary file a build made whose name starts with `prefix`.
std::string TemporaryNamed(const FakeFileSystem& files, std::string_view prefix) {
  for (const FileCall& call : files.calls) {
    if (call.op == FileOp::kCreateTemporary &&
        std::filesystem::path(call.target).filename().string().starts_with(prefix)) {
      return call.target;
    }
  }
  return {};
}

TEST(DurabilityTest, ABuildSyncsItsTextBeforeTheSwapAndTheDirectoryAfterEachStep) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  const std::string old_contents = Contents(dir.path());
  FakeFileSystem files(platform::RealFileSystem());
  // What a crash at the text's sync would leave: the old collection, and
  // the whole new text in its temporary file.
  std::string text_at_sync;
  std::string contents_at_sync;
  files.on_call = [&](const FileCall& call) {
    if (call.op == FileOp::kSync && call.path.find(".torvdb.dat.tmp-") != std::string::npos) {
      text_at_sync = Slurp(call.path);
      contents_at_sync = Contents(dir.path());
    }
  };
  CollectionBuilder builder({}, files);
  ASSERT_TRUE(builder.Begin(dir.path()).ok());
  ASSERT_TRUE(builder.Add(MakeRecord("2", "New", "P", "V", "O", 0, 0), "new body").ok());
  ASSERT_TRUE(builder.Add(MakeRecord("3", "Newer", "P", "V", "O", 0, 0), "and more").ok());
  ASSERT_TRUE(builder.Commit().ok());
  EXPECT_EQ(text_at_sync, "new bodyand more");
  EXPECT_EQ(contents_at_sync, old_contents);

  const std::string text = TemporaryNamed(files, ".torvdb.dat.tmp-");
  const std::string table = TemporaryNamed(files, ".torvdb.mdb.tmp-");
  const std::string staged = dir.File(".torvdb.dat.new");
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(table.empty());
  // Each step in the order a crash anywhere needs.
  const int steps[] = {
      files.IndexOf(FileOp::kSync, text),
      files.IndexOf(FileOp::kRename, text),  // to its staging name
      files.IndexOf(FileOp::kSyncDirectory, dir.path()),
      files.IndexOf(FileOp::kRename, table),  // the commit point
      files.IndexOf(FileOp::kRename, staged),
      files.LastIndexOf(FileOp::kSyncDirectory, dir.path()),
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_GE(steps[i], 0) << "step " << i << " is missing";
    if (i > 0) {
      EXPECT_LT(steps[i - 1], steps[i]) << "step " << i << " out of order";
    }
  }
  EXPECT_EQ(files.calls[static_cast<size_t>(steps[3])].target, dir.File("torvdb.mdb"));
  EXPECT_EQ(files.calls[static_cast<size_t>(steps[4])].target, dir.File("torvdb.dat"));
  EXPECT_EQ(Contents(dir.path()), "     2:New:new body;     3:Newer:and more;");
}

TEST(DurabilityTest, AnAddSyncsItsBodiesBeforeTheTableTakesThem) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  const std::string text = dir.File("torvdb.dat");
  const std::string table = dir.File("torvdb.mdb");
  FakeFileSystem files(platform::RealFileSystem());
  // The table's file as the bodies go out, and as they are synced: a table
  // that already took the change at the sync could point at bodies a crash
  // loses.
  std::string table_at_write;
  std::string table_at_sync;
  std::string text_at_sync;
  files.on_call = [&](const FileCall& call) {
    if (call.path != text) return;
    if (call.op == FileOp::kWriteAt) table_at_write = Slurp(table);
    if (call.op == FileOp::kSync) {
      table_at_sync = Slurp(table);
      text_at_sync = Slurp(text);
    }
  };
  CollectionUpdater updater({}, files);
  ASSERT_TRUE(updater.Begin(dir.path()).ok());
  bool replaced = true;
  ASSERT_TRUE(updater.Add(MakeRecord("2", "Added", "P", "V", "O", 0, 0), "added", replaced).ok());
  EXPECT_FALSE(replaced);
  ASSERT_TRUE(updater.Commit().ok());

  const int write = files.IndexOf(FileOp::kWriteAt, text);
  const int sync = files.IndexOf(FileOp::kSync, text);
  ASSERT_GE(write, 0);
  ASSERT_GE(sync, 0) << "the appended bodies were never synced";
  EXPECT_LT(write, sync);
  EXPECT_EQ(text_at_sync, "oldadded");
  ASSERT_FALSE(table_at_write.empty());
  EXPECT_EQ(table_at_sync, table_at_write) << "the table changed before the bodies were synced";
  EXPECT_NE(Slurp(table), table_at_write) << "the commit changed the table";
  EXPECT_EQ(Contents(dir.path()), "     1:Old:old;     2:Added:added;");
}

// A finished swap cut short by a kill is rolled forward by the next writer:
// its rename synced by a directory sync after it.
TEST(DurabilityTest, TheRecoveryRenamesThenSyncsTheDirectory) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  {
    FakeFileSystem cut(platform::RealFileSystem());
    cut.FailNth(FileOp::kRename, 3, base::kDeviceIoError);  // the text into place
    CollectionBuilder builder({}, cut);
    ASSERT_TRUE(builder.Begin(dir.path()).ok());
    ASSERT_TRUE(builder.Add(MakeRecord("5", "New", "P", "V", "O", 0, 0), "new").ok());
    ASSERT_FALSE(builder.Commit().ok());
  }
  FakeFileSystem files(platform::RealFileSystem());
  CollectionLock lock(files);
  ASSERT_TRUE(lock.Acquire(dir.path()).ok());
  const int rename = files.IndexOf(FileOp::kRename, dir.File(".torvdb.dat.new"));
  ASSERT_GE(rename, 0);
  EXPECT_EQ(files.calls[static_cast<size_t>(rename)].target, dir.File("torvdb.dat"));
  EXPECT_GT(files.LastIndexOf(FileOp::kSyncDirectory, dir.path()), rename);
  lock.Release();
  EXPECT_EQ(Contents(dir.path()), "     5:New:new;");
}

// A change that meets a full disk, or fails after its bodies went out,
// leaves torvdb.dat as it was, at once, and the collection whole.
TEST(DurabilityTest, AFailedAddLeavesTheTextAsItWas) {
  struct Case {
    const char* name;
    FileOp op;  // the call that fails, or kAppend for none
    bool full;  // no room on the disk at all
  };
  const Case cases[] = {
      {"no room for the bodies", FileOp::kAppend, true},
      {"the bodies' sync fails", FileOp::kSync, false},
      {"the bodies' write fails", FileOp::kWriteAt, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
    const std::string before = Contents(dir.path());
    const std::string text_before = Slurp(dir.File("torvdb.dat"));
    FakeFileSystem files(platform::RealFileSystem());
    if (test.full) files.room = 0;
    if (!test.full) files.FailNth(test.op, 1, base::kDiskFull);
    {
      CollectionUpdater updater({}, files);
      ASSERT_TRUE(updater.Begin(dir.path()).ok());
      bool replaced = false;
      ASSERT_TRUE(updater.Add(MakeRecord("2", "Lost", "P", "V", "O", 0, 0), "lost", replaced).ok());
      const base::Status committed = updater.Commit();
      EXPECT_EQ(committed.code(), base::kDiskFull) << committed;
    }
    EXPECT_EQ(Slurp(dir.File("torvdb.dat")), text_before);
    EXPECT_EQ(Contents(dir.path()), before);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"torvdb.dat", "torvdb.mdb"}));
  }
}

// A build that meets a full disk, with no room at all or one byte short,
// says so and leaves the directory as it was.
TEST(DurabilityTest, ABuildOntoAFullDiskLeavesNothing) {
  for (const uint64_t room : {uint64_t{0}, uint64_t{5}}) {
    SCOPED_TRACE(room);
    TempDir dir;
    ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
    const std::string before = Contents(dir.path());
    FakeFileSystem files(platform::RealFileSystem());
    files.room = room;
    {
      CollectionBuilder builder({}, files);
      ASSERT_TRUE(builder.Begin(dir.path()).ok());
      base::Status status = builder.Add(MakeRecord("2", "New", "P", "V", "O", 0, 0), "12345");
      if (status.ok()) status = builder.Add(MakeRecord("3", "New", "P", "V", "O", 0, 0), "6");
      if (status.ok()) status = builder.Commit();
      EXPECT_EQ(status.code(), base::kDiskFull) << status;
      EXPECT_NE(status.Message().find(".torvdb.dat.tmp-"), std::string::npos) << status;
      EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"torvdb.dat", "torvdb.mdb"}))
          << "removed at once, not by the next change";
    }
    EXPECT_EQ(Contents(dir.path()), before);
  }
}

}  // namespace
}  // namespace store
