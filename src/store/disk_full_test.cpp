// A collection on a real, tiny file system filled to 0 bytes, a few KiB and
// a few hundred KiB free: readers read it (without making a lock file they
// have no room for), writers change it or fail with "Disk full" leaving
// every byte as it was, and a build leaves no temporary file. Mounting
// needs root; elsewhere the test is skipped.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "store/collection.h"
#include "store/collection_builder.h"
#include "store/collection_updater.h"
#include "store/engine.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing_support::FixtureArticle;
using testing_support::TempDir;

// A tmpfs of `size` mounted on a fresh directory for the test's life.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const std::string& size) {
    const std::string options = "size=" + size;
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TinyFileSystem() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // Fills the file system, then gives back `free_bytes` of it.
  void FillLeaving(size_t free_bytes) const {
    const std::string filler = File("filler");
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(64 << 10, 'f');
    off_t size = 0;
    for (size_t chunk : {block.size(), size_t{4096}, size_t{1}}) {
      for (ssize_t n; (n = write(fd, block.data(), chunk)) > 0;) size += n;
    }
    ASSERT_EQ(
        ftruncate(
            fd, size > static_cast<off_t>(free_bytes) ? size - static_cast<off_t>(free_bytes) : 0),
        0);
    close(fd);
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

std::vector<FixtureArticle> Articles() {
  std::vector<FixtureArticle> articles;
  for (int i = 1; i <= 40; ++i) {
    articles.push_back({std::to_string(i), "Printer stops after page " + std::to_string(i),
                        "Writer", "2.1", "Linux",
                        std::string(1500, static_cast<char>('a' + i % 26))});
  }
  return articles;
}

// Every file of `dir` but LMDB's lock file, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "torvdb.mdb-lock") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

base::Status ReadAll(const std::string& dir, int& records) {
  records = 0;
  Collection collection;
  RETURN_IF_ERROR(OpenCollection(dir, collection));
  return WalkIndex(*collection.table, kProductIdx, [&](const ArticleRecord&) {
    ++records;
    return base::Status::Ok();
  });
}

base::Status AddOne(const std::string& dir) {
  CollectionUpdater updater;
  RETURN_IF_ERROR(updater.Begin(dir));
  bool replaced = false;
  RETURN_IF_ERROR(updater.Add(MakeRecord("990001", "New", "Writer", "2.1", "Linux", 0, 0),
                              std::string(3000, 'n'), replaced));
  return updater.Commit();
}

base::Status BuildInto(const std::string& dir) {
  CollectionBuilder builder;
  RETURN_IF_ERROR(builder.Begin(dir));
  for (const FixtureArticle& a : Articles()) {
    RETURN_IF_ERROR(builder.Add(MakeRecord(a.num, a.title, a.product, a.ver, a.os, 0, 0), a.body));
  }
  return builder.Commit();
}

TEST(DiskFullTest, ReadersReadAndWritersSayDiskFullAtEveryFillLevel) {
  for (const size_t free_bytes :
       {size_t{0}, size_t{4} << 10, size_t{12} << 10, size_t{300} << 10}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    TinyFileSystem tiny("1m");
    if (!tiny.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const std::string dir = tiny.File("c");
    fs::create_directory(dir);
    ASSERT_TRUE(testing_support::BuildCollection(dir, Articles()));
    fs::remove(dir + "/torvdb.mdb-lock");
    ASSERT_NO_FATAL_FAILURE(tiny.FillLeaving(free_bytes));
    const auto before = Snapshot(dir);

    // Readers: their normal answer, and no lock file where there is no
    // room for one.
    int records = 0;
    const base::Status read = ReadAll(dir, records);
    EXPECT_TRUE(read.ok()) << read;
    EXPECT_EQ(records, 40);
    if (free_bytes < (64u << 10)) {
      EXPECT_FALSE(fs::exists(dir + "/torvdb.mdb-lock"));
    }

    // A change: done, or "Disk full" with every byte as it was.
    const base::Status added = AddOne(dir);
    EXPECT_TRUE(added.ok() || added.code() == base::kDiskFull) << added;
    if (!added.ok()) {
      // The text as it was; the table no longer than it was (its commit may
      // have written free pages inside it, which no page it holds names).
      const auto after = Snapshot(dir);
      EXPECT_EQ(after.size(), before.size()) << "a failed add left a file";
      EXPECT_TRUE(after.at("torvdb.dat") == before.at("torvdb.dat"));
      EXPECT_EQ(after.at("torvdb.mdb").size(), before.at("torvdb.mdb").size());
      Collection collection;
      ASSERT_TRUE(OpenCollection(dir, collection).ok());
      EXPECT_TRUE(collection.table->VerifyWhole().ok());
    }
    EXPECT_TRUE(ReadAll(dir, records).ok());
    EXPECT_EQ(records, added.ok() ? 41 : 40);

    // A build beside it (as compact and sample make): done, or "Disk full"
    // with nothing left behind.
    const std::string other = tiny.File("d");
    fs::create_directory(other);
    const base::Status built = BuildInto(other);
    EXPECT_TRUE(built.ok() || built.code() == base::kDiskFull) << built;
    if (!built.ok()) {
      EXPECT_TRUE(fs::is_empty(other)) << "a failed build left files";
    }
    if (free_bytes == 0) {
      EXPECT_EQ(added.code(), base::kDiskFull);
      EXPECT_EQ(built.code(), base::kDiskFull);
    }
  }
}

}  // namespace
}  // namespace store
