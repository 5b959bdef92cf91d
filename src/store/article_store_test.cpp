// The program's pair across changes of the collection: opened again at a
// search only when the files look changed (or were being written when it
// was opened), and then as one pair, never the old table with the new text.
#include "store/article_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "support/fake_store.h"

namespace store {
namespace {

using testing_support::FakeArticleStoreSource;
using testing_support::FixtureArticle;
using testing_support::TempCollection;

constexpr int64_t kSecondNs = 1'000'000'000;

// The title carries the number, so ProductIdx, which sorts by title first, keeps single-digit
// articles in number order.
FixtureArticle Article(const std::string& num, const std::string& body) {
  return {num, "Title " + num, "Writer", "1.0", "Linux", body};
}

// The numbers the installed table holds, in ProductIdx order.
std::vector<std::string> InstalledNumbers() {
  std::vector<std::string> nums;
  const base::Status status = WalkIndex(*ArticleTable, kProductIdx, [&](const ArticleRecord& r) {
    nums.push_back(base::Trim(Text(r.NUM)));
    return base::Status::Ok();
  });
  EXPECT_TRUE(status.ok()) << status;
  return nums;
}

class ArticleStoreTest : public ::testing::Test {
 protected:
  ArticleStoreTest() : source({Article("1", "one\n"), Article("2", "two\n")}) {
    InstallArticleStoreSource(&source);
  }
  // The pair is closed and the source uninstalled before the `source` member dies, so neither the
  // installed pointer nor the remembered look outlives a test.
  ~ArticleStoreTest() override {
    CloseArticleStore();
    InstallArticleStoreSource(nullptr);
  }

  // OpenArticleStore returns only the text's failure and hands the table's over in table_status,
  // so both are checked.
  void Open() {
    base::Status table_status;
    ASSERT_TRUE(OpenArticleStore(table_status).ok());
    ASSERT_TRUE(table_status.ok()) << table_status;
  }

  // Tests overwrite this object instead of installing another, so the pointer the constructor
  // installed stays good.
  FakeArticleStoreSource source;
};

TEST_F(ArticleStoreTest, AnUnchangedCollectionIsNotOpenedAgain) {
  Open();
  const Engine* table = ArticleTable.get();
  const TextFile* text = ArticleText.get();
  // Trust is settled at the open, so the passing of time alone gives no reason to open again.
  source.now_ns += 3600 * kSecondNs;  // searches all day long
  for (int search = 0; search < 3; ++search) ASSERT_TRUE(RefreshArticleStore().ok());
  EXPECT_EQ(source.table_opens, 1);
  EXPECT_EQ(source.text_opens, 1);
  EXPECT_EQ(ArticleTable.get(), table);
  EXPECT_EQ(ArticleText.get(), text);
}

TEST_F(ArticleStoreTest, EachChangeOfEitherFileOpensThePairOnceAgain) {
  struct Case {
    const char* what;
    void (*change)(CollectionLook&);
  } cases[] = {
      {"add: the text grew, the table was written",
       [](CollectionLook& l) {
         l.text.size += 4;
         l.text.modified_ns += kSecondNs;
         l.table.modified_ns += kSecondNs;
       }},
      {"remove: the table written in place, its size kept",
       [](CollectionLook& l) { l.table.modified_ns += kSecondNs; }},
      {"the table's change time alone", [](CollectionLook& l) { l.table.changed_ns += 1; }},
      {"compact: both files replaced, sizes and times alike",
       [](CollectionLook& l) {
         // Only the inodes move. The look still differs, because FileLook compares every field and
         // not just sizes and times.
         ++l.table.inode;
         ++l.text.inode;
       }},
      {"the text on another device", [](CollectionLook& l) { ++l.text.device; }},
      {"the table removed", [](CollectionLook& l) { l.table = FileLook{}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeArticleStoreSource fresh({Article("1", "one\n"), Article("2", "two\n")});
    // Puts the open counts, the look and the articles back to their start for this case, while the
    // installed pointer keeps pointing at `source`.
    source = fresh;
    Open();
    // The third article tells the new pair from the old. Its body adds 6 bytes to the 4 + 4
    // already there, hence the length of 14 below.
    source.articles.push_back(Article("3", "three\n"));
    c.change(source.look);
    ASSERT_TRUE(RefreshArticleStore().ok());
    EXPECT_EQ(source.table_opens, 2);
    EXPECT_EQ(source.text_opens, 2);
    EXPECT_EQ(InstalledNumbers(), (std::vector<std::string>{"1", "2", "3"}));
    int64_t length = 0;
    ASSERT_TRUE(ArticleText->Length(length).ok());
    EXPECT_EQ(length, 14);  // the new pair's text, whole
    ASSERT_TRUE(RefreshArticleStore().ok());
    EXPECT_EQ(source.table_opens, 2) << "the new look is kept";
  }
}

TEST_F(ArticleStoreTest, AMissingCollectionThatAppearsIsOpenedAtTheNextSearch) {
  // An all-zero look is that of a missing file. The text still opens, so OpenArticleStore returns
  // ok and the table's failure arrives in table_status.
  source.look.table = FileLook{};
  source.table_failure = base::kNoCollection;
  base::Status table_status;
  ASSERT_TRUE(OpenArticleStore(table_status).ok());
  EXPECT_EQ(table_status.code(), base::kNoCollection);
  ASSERT_TRUE(RefreshArticleStore().ok());  // still none: the search stops on the table
  EXPECT_EQ(source.table_opens, 1);

  source.table_failure = 0;
  source.look.table = {
      true, 1, 21, 8192, source.now_ns - 10 * kSecondNs, source.now_ns - 10 * kSecondNs};
  ASSERT_TRUE(RefreshArticleStore().ok());
  EXPECT_EQ(InstalledNumbers(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ArticleStoreTest, FilesWrittenJustBeforeTheOpenAreLookedAtAgainOnce) {
  // A change within the file system's time grain of the open could leave the
  // same times behind it: that look proves nothing.
  source.look.table.modified_ns = source.now_ns - kSecondNs;
  // The table was written one second before this open and the grain is two, so the look is not
  // trusted and the next refresh opens the pair although nothing moved.
  Open();
  // By now the write is six seconds old, past the grain, so the look taken at the second open is
  // trusted and later refreshes can rely on it.
  source.now_ns += 5 * kSecondNs;
  ASSERT_TRUE(RefreshArticleStore().ok());
  EXPECT_EQ(source.table_opens, 2);
  ASSERT_TRUE(RefreshArticleStore().ok());
  ASSERT_TRUE(RefreshArticleStore().ok());
  EXPECT_EQ(source.table_opens, 2);
}

TEST_F(ArticleStoreTest, ATextRenamedOverDuringTheOpenIsOpenedAgainWithItsTable) {
  source.during_open = [this] {
    source.during_open = nullptr;
    ++source.look.text.inode;  // a compact's last rename, between the two opens
    source.articles.push_back(Article("3", "three\n"));
  };
  Open();
  // The text's inode differs before and after the first round, so that round is thrown away. The
  // second opens both files again, not the text alone, and finds the name steady.
  EXPECT_EQ(source.text_opens, 2);
  EXPECT_EQ(source.table_opens, 2);
  EXPECT_EQ(InstalledNumbers(), (std::vector<std::string>{"1", "2", "3"}));
  int64_t length = 0;
  ASSERT_TRUE(ArticleText->Length(length).ok());
  EXPECT_EQ(length, 14);
}

TEST_F(ArticleStoreTest, AFailedReopenIsHandedBackAndLeavesNothingOfTheOldPair) {
  // One code in each case is zero, so the sum of the two is the code the refresh must return.
  struct Case {
    int text_failure;
    int table_failure;
  } cases[] = {
      {0, base::kDatabaseNeedsRepair},  // torvdb.dat is another's now
      {0, base::kNoCollection},         // the collection was removed
      {base::kPermissionDenied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_failure + c.table_failure);
    FakeArticleStoreSource fresh({Article("1", "one\n")});
    source = fresh;
    Open();
    source.text_failure = c.text_failure;
    source.table_failure = c.table_failure;
    // Without a changed look the refresh would return ok at once and never meet the failure set
    // above.
    ++source.look.table.inode;
    const base::Status status = RefreshArticleStore();
    EXPECT_EQ(status.code(), c.text_failure + c.table_failure);
    // A refused table is installed all the same and fails its operations. A text that fails to
    // open leaves nothing installed, since the old pair was closed before the new open.
    if (c.table_failure != 0) {
      ASSERT_NE(ArticleTable, nullptr);
      EXPECT_FALSE(ArticleTable->MoveFirst().ok());
    } else {
      EXPECT_EQ(ArticleTable, nullptr);
      EXPECT_EQ(ArticleText, nullptr);
    }
  }
}

TEST_F(ArticleStoreTest, APairInstalledByOtherCodeIsLeftAlone) {
  Open();
  testing_support::MemoryStore own = testing_support::MemoryStoreOf({Article("9", "nine\n")});
  ASSERT_TRUE(OpenArticleTable(*own.table, "").ok());
  ArticleTable = std::move(own.table);
  ArticleText = std::move(own.text);
  const Engine* table = ArticleTable.get();
  // With the look changed, only the pointer comparison in RefreshArticleStore keeps this pair in
  // place: ArticleTable is no longer the engine it opened.
  ++source.look.table.inode;
  ASSERT_TRUE(RefreshArticleStore().ok());
  EXPECT_EQ(source.table_opens, 1);
  EXPECT_EQ(ArticleTable.get(), table);
}

// The real look, on real files: what each change torvdb makes moves it,
// whatever the file system's time grain, and what the program does to read
// the collection moves nothing.
TEST(CurrentDirectoryLookTest, EveryChangeOfTheCollectionShowsAndReadingDoesNot) {
  TempCollection collection({Article("1", "one\n"), Article("2", "two\n")});
  // The real source uses bare file names, so the test must stand in the collection's directory.
  // Declared after `collection`, this object is destroyed first and steps back out before the
  // collection goes.
  struct InDirectory {
    explicit InDirectory(const std::string& dir) {
      EXPECT_NE(getcwd(back, sizeof back), nullptr);
      EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(back), 0); }
    char back[PATH_MAX] = {};
  } in_collection(collection.dir());
  // Both files last modified an hour ago, so that a change made at once
  // cannot keep their times.
  const auto backdate = [] {
    // utimensat takes the access time first, then the modification time. It cannot set the change
    // time, which the system stamps itself, so each look to compare with is taken after
    // backdate().
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    for (const char* name : {"torvdb.mdb", "torvdb.dat"}) {
      ASSERT_EQ(utimensat(AT_FDCWD, name, times, 0), 0) << name;
    }
  };
  const auto update = [](const std::function<base::Status(CollectionUpdater&)>& change) {
    CollectionUpdater updater;
    ASSERT_TRUE(updater.Begin(".").ok());
    ASSERT_TRUE(change(updater).ok());
    ASSERT_TRUE(updater.Commit().ok());
  };
  ArticleStoreSource& real = CurrentDirectoryStore();

  backdate();
  const CollectionLook unread = real.Look();
  base::Status table_status;
  ASSERT_TRUE(OpenArticleStore(table_status).ok());
  ASSERT_TRUE(table_status.ok()) << table_status;
  EXPECT_EQ(InstalledNumbers(), (std::vector<std::string>{"1", "2"}));
  std::string_view bytes;
  ASSERT_TRUE(ArticleText->View(bytes).ok());
  EXPECT_EQ(real.Look(), unread);
  // The updater works on the same table file, and one process must not have an LMDB environment
  // open twice.
  CloseArticleStore();

  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"add",
       [&] {
         update([](CollectionUpdater& u) {
           bool replaced = false;
           return u.Add(MakeRecord("3", "Title 3", "Writer", "1.0", "Linux", 0, 0), "three\n",
                        replaced);
         });
       }},
      {"remove",
       [&] {
         update([](CollectionUpdater& u) {
           bool found = false;
           return u.Remove(Text(MakeRecord("1", "", "", "", "", 0, 0).NUM), found);
         });
       }},
      {"a build or compact, swapping both files in",
       [&] { testing_support::BuildCollection(".", {Article("2", "two\n")}); }},
  };
  // The cases build on one another in the same directory: the add leaves 1, 2 and 3, the remove
  // takes out 1, and the build leaves only 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backdate();
    const CollectionLook before = real.Look();
    c.change();
    EXPECT_NE(real.Look(), before);
  }
}

}  // namespace
}  // namespace store
