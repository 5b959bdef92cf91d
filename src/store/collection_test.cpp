// Building and replacing collections in temporary directories, and reading
// them back through the engine and the text file.
#include "store/collection.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/file_system.h"
#include "support/collection_fixture.h"
#include "support/fake_file_system.h"

namespace store {
namespace {

using testing_support::FixtureArticle;
using testing_support::TempCollection;
using testing_support::TempDir;

// The directory iterator promises no order, so the names are sorted and a test can compare them
// with a literal list. Dot files are included, which is how a forgotten temporary file shows up.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every record along NumIdx with the body it locates.
struct Stored {
  ArticleRecord record;
  std::string body;
};
// Walks by number, so the result is in number order whatever order the articles were given in. A
// failed open or walk is a non-fatal test failure and returns what was read so far, perhaps
// nothing, so callers check the size before they index.
std::vector<Stored> ReadBack(const std::string& dir) {
  std::vector<Stored> all;
  Collection c;
  const base::Status open = OpenCollection(dir, c);
  EXPECT_TRUE(open.ok()) << open;
  if (!open.ok()) return all;
  const base::Status walk = WalkIndex(*c.table, kNumIdx, [&](const ArticleRecord& r) {
    // Read is given only a start and this buffer, so the buffer must already be LENGTH bytes long.
    std::string body(static_cast<size_t>(r.LENGTH), '?');
    RETURN_IF_ERROR(c.text->Read(r.START, body));
    all.push_back({r, body});
    return base::Status::Ok();
  });
  EXPECT_TRUE(walk.ok()) << walk;
  return all;
}

// A semicolon ends each trimmed title, so one comparison checks titles, order and count together:
// articles Old and Older give "Old;Older;".
std::string Titles(const std::vector<Stored>& all) {
  std::string titles;
  for (const Stored& s : all) titles += base::Trim(Text(s.record.TITLE)) + ";";
  return titles;
}

TEST(CollectionTest, BodiesGoBackToBackInTheOrderAdded) {
  TempCollection c({
      {"1", "One", "P", "V", "O", "first body\n"},
      {"2", "Two", "P", "V", "O", ""},
      {"3", "Three", "P", "V", "O", "third\r\nbody"},
  });
  EXPECT_EQ(Listing(c.dir()), (std::vector<std::string>{"torvdb.dat", "torvdb.mdb"}))
      << "no temporary or lock file is left behind";
  // The listing above has to come first, because opening a collection leaves torvdb.mdb-lock in
  // its directory.
  const std::vector<Stored> all = ReadBack(c.dir());
  ASSERT_EQ(all.size(), 3u);
  // "first body\n" is 11 bytes from position 1, so the next body starts at 12. The empty second
  // body takes no bytes, so the third starts at 12 as well, with 5 + 2 + 4 = 11 bytes.
  EXPECT_EQ(all[0].record, MakeRecord("1", "One", "P", "V", "O", 1, 11));
  EXPECT_EQ(all[1].record, MakeRecord("2", "Two", "P", "V", "O", 12, 0));
  EXPECT_EQ(all[2].record, MakeRecord("3", "Three", "P", "V", "O", 12, 11));
  EXPECT_EQ(all[0].body, "first body\n");
  EXPECT_EQ(all[2].body, "third\r\nbody");

  std::unique_ptr<TextFile> text;
  ASSERT_TRUE(OpenTextFileReadOnly(c.text_path(), text).ok());
  std::string_view whole;
  ASSERT_TRUE(text->View(whole).ok());
  EXPECT_EQ(whole, "first body\nthird\r\nbody");
}

TEST(CollectionTest, CommitReplacesTheOldCollectionAndItsLock) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  {
    Collection open;  // leaves torvdb.mdb-lock behind, as a reader does
    ASSERT_TRUE(OpenCollection(dir.path(), open).ok());
  }
  ASSERT_TRUE(std::filesystem::exists(dir.File("torvdb.mdb-lock")));
  ASSERT_TRUE(testing_support::BuildCollection(
      dir.path(), {{"5", "New", "P", "V", "O", "new!"}, {"6", "Newer", "P", "V", "O", "x"}}));
  // Checked before ReadBack, whose own open would leave a new lock file and hide whether the
  // commit removed the old one.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"torvdb.dat", "torvdb.mdb"}));
  const std::vector<Stored> all = ReadBack(dir.path());
  EXPECT_EQ(Titles(all), "New;Newer;");
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].body, "new!");
}

TEST(CollectionTest, UncommittedBuildLeavesTheOldCollectionAndNoFiles) {
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "Old", "P", "V", "O", "old"}}));
  // The builder reads the old collection through before it starts, which
  // leaves LMDB's lock file as every read does.
  EXPECT_EQ(Titles(ReadBack(dir.path())), "Old;");
  const std::vector<std::string> before = Listing(dir.path());
  {
    CollectionBuilder builder;
    ASSERT_TRUE(builder.Begin(dir.path()).ok());
    ASSERT_TRUE(builder.Add(MakeRecord("9", "Lost", "P", "V", "O", 0, 0), "lost").ok());
    EXPECT_TRUE(std::filesystem::exists(builder.temp_text_path()));
    EXPECT_TRUE(std::filesystem::exists(builder.temp_database_path()));
    const std::string text_name = std::filesystem::path(builder.temp_text_path()).filename();
    EXPECT_EQ(text_name.rfind(".torvdb.dat.tmp-", 0), 0u) << text_name;
  }
  EXPECT_EQ(Listing(dir.path()), before);
  EXPECT_EQ(Titles(ReadBack(dir.path())), "Old;");
}

TEST(CollectionTest, FailedSwapPutsTheOldTextFileBack) {
  TempDir dir;
  std::ofstream(dir.File("torvdb.dat")) << "old text";
  // A directory where the database goes: the second rename must fail.
  std::filesystem::create_directory(dir.File("torvdb.mdb"));
  // With a file in it, the directory can be neither removed as an empty one nor replaced by a
  // rename.
  std::ofstream(dir.File("torvdb.mdb/keep")) << "x";
  const std::vector<std::string> before = Listing(dir.path());

  CollectionBuilder builder;
  ASSERT_TRUE(builder.Begin(dir.path()).ok());
  ASSERT_TRUE(builder.Add(MakeRecord("1", "New", "P", "V", "O", 0, 0), "new text").ok());
  EXPECT_FALSE(builder.Commit().ok());
  EXPECT_EQ(Listing(dir.path()), before);
  // ReadBack needs a table it can open, and a directory stands in its place here, so the text is
  // compared as plain bytes.
  std::ifstream in(dir.File("torvdb.dat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old text");
}

TEST(CollectionTest, SignalHandlerCleanupRemovesTheTemporaryFiles) {
  TempDir dir;
  CollectionBuilder builder;
  ASSERT_TRUE(builder.Begin(dir.path()).ok());
  ASSERT_TRUE(builder.Add(MakeRecord("1", "T", "P", "V", "O", 0, 0), "body").ok());
  builder.RemoveTemporaryFiles();
  // The builder is still alive here, so it was the call above that removed the files and not the
  // destructor.
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(CollectionTest, TextPastTwoGibibytesIsRefused) {
  // Address space only: the builder refuses before it reads a byte.
  const size_t huge = static_cast<size_t>(kMaxTextLength) + 1;
  // A read-only mapping without reserved swap gives 2147483648 valid addresses and uses almost no
  // memory as long as no page is touched.
  void* map = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const char* bytes = static_cast<const char*>(map);

  TempDir dir;
  CollectionBuilder builder;
  ASSERT_TRUE(builder.Begin(dir.path()).ok());
  const base::Status whole =
      builder.Add(MakeRecord("1", "T", "P", "V", "O", 0, 0), std::string_view(bytes, huge));
  EXPECT_EQ(whole.code(), base::kOverflow) << whole;
  EXPECT_NE(whole.detail().find("torvdb.dat"), std::string::npos) << whole.detail();
  ASSERT_TRUE(builder.Add(MakeRecord("2", "T", "P", "V", "O", 0, 0), "abc").ok());
  // This body would fit by itself. It is refused because the 3 bytes already accepted count too: 3
  // + 2147483645 = 2147483648.
  EXPECT_EQ(builder
                .Add(MakeRecord("3", "T", "P", "V", "O", 0, 0),
                     std::string_view(bytes, static_cast<size_t>(kMaxTextLength) - 2))
                .code(),
            base::kOverflow)
      << "3 bytes written, one past the limit";
  munmap(map, huge);
  // A refused body moves neither counter, so only "abc" is counted.
  EXPECT_EQ(builder.text_length(), 3);
  EXPECT_EQ(builder.record_count(), 1);
  ASSERT_TRUE(builder.Commit().ok()) << "a refused body leaves the build usable";
  EXPECT_EQ(ReadBack(dir.path()).size(), 1u);
}

TEST(CollectionTest, BuildIntoMissingDirectoryFails) {
  TempDir dir;
  CollectionBuilder builder;
  // A failed Begin leaves no build under way, so Add and Commit answer as if Begin had not been
  // called.
  EXPECT_EQ(builder.Begin(dir.File("nowhere")).code(), base::kFileNotFound);
  EXPECT_EQ(builder.Add(MakeRecord("1", "T", "P", "V", "O", 0, 0), "x").code(),
            base::kIllegalFunctionCall);
  EXPECT_EQ(builder.Commit().code(), base::kIllegalFunctionCall);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(CollectionTest, OpenCollectionCreatesNothing) {
  TempDir dir;
  Collection c;
  // Looking must not make a collection: neither a table nor a lock file may appear in the empty
  // directory.
  EXPECT_EQ(OpenCollection(dir.path(), c).code(), base::kNoCollection);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

// An empty torvdb.mdb (a copy cut short, a file made by hand) is a damaged
// collection to a tool that only looks: it is reported and left empty, not
// made into an empty table.
TEST(CollectionTest, OpenCollectionRefusesAnEmptyDatabaseAndLeavesIt) {
  TempCollection tc({{"1", "t", "P", "V", "O", "x"}});
  std::ofstream(tc.database_path(), std::ios::trunc).close();
  Collection c;
  const base::Status opened = OpenCollection(tc.dir(), c);
  EXPECT_EQ(opened.code(), base::kDatabaseNeedsRepair) << opened;
  EXPECT_NE(opened.detail().find("empty"), std::string::npos) << opened;
  struct stat st;
  // The size is taken after the refused open, since an engine that set up a new table would have
  // made the file grow.
  ASSERT_EQ(stat(tc.database_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST(CollectionTest, WalkIndexFollowsTheIndexAndStopsOnError) {
  // The possible orders all differ: as listed the titles read "cab", by number "abc", and by
  // product (Alpha, Beta, Gamma) "acb". The expected string can therefore only come from the
  // product index.
  TempCollection tc({
      {"3", "c", "Beta", "1", "X", "x"},
      {"1", "a", "Alpha", "1", "X", "x"},
      {"2", "b", "Gamma", "1", "X", "x"},
  });
  Collection c;
  ASSERT_TRUE(OpenCollection(tc.dir(), c).ok());
  std::string order;
  ASSERT_TRUE(WalkIndex(*c.table, kProductIdx, [&](const ArticleRecord& r) {
                order += base::Trim(Text(r.TITLE));
                return base::Status::Ok();
              }).ok());
  EXPECT_EQ(order, "acb");
  int visits = 0;
  // The callback's error must end the walk at the first of the three records and come back as the
  // walk's own result.
  const base::Status stopped = WalkIndex(*c.table, kStartIdx, [&](const ArticleRecord&) {
    ++visits;
    return base::Status(base::kDeviceIoError, "stop");
  });
  EXPECT_EQ(stopped.code(), base::kDeviceIoError);
  EXPECT_EQ(visits, 1);
  // The callback would return Ok, so the error can only come from looking up the index name.
  EXPECT_EQ(
      WalkIndex(*c.table, "NoIdx", [](const ArticleRecord&) { return base::Status::Ok(); }).code(),
      base::kIndexNotFound);
}

// The real file system with the `nth` call of one operation failing.
testing_support::FakeFileSystem FailingNth(testing_support::FileOp op, int nth) {
  // The result must outlive any builder it is given to, since the builder keeps a pointer to it.
  testing_support::FakeFileSystem files(platform::RealFileSystem());
  files.FailNth(op, nth, base::kDeviceIoError);
  return files;
}

TEST(CollectionTest, AFailureAtAnyStepOfTheSwapLeavesOneWholeCollection) {
  using Op = testing_support::FileOp;
  // Each case fails one call of the swap. Only the third rename comes after the table's own, so
  // only there must the new collection win in the end; in the other cases the old one stays.
  struct Case {
    Op op;
    int nth;
    bool past_commit_point;  // the new table is in place, its text not yet
  };
  // The swap: remove the temporary lock and stale leftovers, link the old
  // table, rename the text to its staging name, sync, remove the old lock,
  // rename the table (the commit point), rename the text.
  const Case cases[] = {
      {Op::kRemove, 1, false}, {Op::kRemove, 2, false},        {Op::kLink, 1, false},
      {Op::kRename, 1, false}, {Op::kSyncDirectory, 1, false}, {Op::kRemove, 4, false},
      {Op::kRename, 2, false}, {Op::kRename, 3, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(test.op)) + " #" + std::to_string(test.nth));
    TempDir dir;
    ASSERT_TRUE(testing_support::BuildCollection(
        dir.path(), {{"1", "Old", "P", "V", "O", "old"}, {"2", "Older", "P", "V", "O", "x"}}));
    testing_support::FakeFileSystem files = FailingNth(test.op, test.nth);
    {
      // The scope ends the builder before the directory is read, so its cleanup has run and what
      // remains is what the next change would find.
      CollectionBuilder builder({}, files);
      ASSERT_TRUE(builder.Begin(dir.path()).ok());
      ASSERT_TRUE(builder.Add(MakeRecord("5", "New", "P", "V", "O", 0, 0), "new text").ok());
      const base::Status committed = builder.Commit();
      EXPECT_FALSE(committed.ok());
      if (test.past_commit_point) {
        EXPECT_NE(committed.Message().find("the next change puts its text in place"),
                  std::string::npos)
            << committed;
      }
    }
    // Readers see the old collection whole, whichever step failed.
    EXPECT_EQ(Titles(ReadBack(dir.path())), "Old;Older;");
    // The next change completes a swap past its commit point, and drops
    // what any other left.
    CollectionLock lock;
    // Taking the lock is enough to run the recovery; no article has to change.
    ASSERT_TRUE(lock.Acquire(dir.path()).ok());
    lock.Release();
    const std::vector<Stored> after = ReadBack(dir.path());
    if (test.past_commit_point) {
      EXPECT_EQ(Titles(after), "New;");
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].body, "new text");
    } else {
      EXPECT_EQ(Titles(after), "Old;Older;");
    }
    // A leftover .torvdb.dat.new or .torvdb.mdb.old would show here. The engine's lock file comes
    // from the reads above and says nothing about the swap, so it is taken out before comparing.
    std::vector<std::string> listing = Listing(dir.path());
    std::erase(listing, "torvdb.mdb-lock");
    EXPECT_EQ(listing, (std::vector<std::string>{"torvdb.dat", "torvdb.mdb"}));
  }
}

TEST(CollectionTest, ABuildThatCannotMakeItsSecondFileLeavesNothing) {
  TempDir dir;
  testing_support::FakeFileSystem files = FailingNth(testing_support::FileOp::kCreateTemporary, 2);
  CollectionBuilder builder({}, files);
  // The first temporary file exists when the second one fails, and the listing is read while the
  // builder is alive, so Begin itself must have removed it.
  EXPECT_EQ(builder.Begin(dir.path()).code(), base::kDeviceIoError);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(CollectionTest, ASwapCutShortIsToldByItsNamesEvenBetweenTextsAlike) {
  // Old and new texts of one length, alike but for the middle, where a
  // fingerprint of the ends cannot tell them apart.
  const std::string edge(8192, '=');
  TempDir dir;
  ASSERT_TRUE(testing_support::BuildCollection(dir.path(), {{"1", "First", "P", "V", "O", edge},
                                                            {"2", "Middle", "P", "V", "O", "old!"},
                                                            {"3", "Last", "P", "V", "O", edge}}));
  testing_support::FakeFileSystem files =
      FailingNth(testing_support::FileOp::kRename, 3);  // the text into place
  {
    CollectionBuilder builder({}, files);
    ASSERT_TRUE(builder.Begin(dir.path()).ok());
    ASSERT_TRUE(builder.Add(MakeRecord("1", "First", "P", "V", "O", 0, 0), edge).ok());
    // "new!" is as long as "old!", so both texts are 8192 + 4 + 8192 = 16388 bytes and their
    // bodies start at 1, 8193 and 8197. Positions and lengths cannot reveal a wrong pairing.
    ASSERT_TRUE(builder.Add(MakeRecord("2", "Middle, new", "P", "V", "O", 0, 0), "new!").ok());
    ASSERT_TRUE(builder.Add(MakeRecord("3", "Last", "P", "V", "O", 0, 0), edge).ok());
    ASSERT_FALSE(builder.Commit().ok());
  }
  std::vector<Stored> seen = ReadBack(dir.path());
  ASSERT_EQ(seen.size(), 3u);
  // Title and body are both checked, because the old table read with the new text would give
  // "Middle" with "new!" and no read error.
  EXPECT_EQ(Titles(seen), "First;Middle;Last;");
  EXPECT_EQ(seen[1].body, "old!");
  CollectionLock lock;
  ASSERT_TRUE(lock.Acquire(dir.path()).ok());
  lock.Release();
  seen = ReadBack(dir.path());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Titles(seen), "First;Middle, new;Last;");
  EXPECT_EQ(seen[1].body, "new!");
}

TEST(CollectionTest, ATableOpensOnlyWithItsOwnText) {
  TempDir one;
  TempDir other;
  ASSERT_TRUE(
      testing_support::BuildCollection(one.path(), {{"1", "One", "P", "V", "O", "body one"}}));
  // Both bodies are 8 bytes long, so a check of the length alone would accept the exchanged text.
  ASSERT_TRUE(
      testing_support::BuildCollection(other.path(), {{"1", "Two", "P", "V", "O", "body two"}}));
  // Bytes past the recorded text (an add cut short) change nothing.
  std::ofstream(one.File("torvdb.dat"), std::ios::app) << "appended, then killed";
  EXPECT_EQ(Titles(ReadBack(one.path())), "One;");
  // Another collection's text of the very same length is not this one's.
  std::filesystem::copy_file(other.File("torvdb.dat"), one.File("torvdb.dat"),
                             std::filesystem::copy_options::overwrite_existing);
  Collection c;
  const base::Status open = OpenCollection(one.path(), c);
  EXPECT_EQ(open.code(), base::kDatabaseNeedsRepair);
  EXPECT_NE(open.Message().find("is not the text of its torvdb.mdb"), std::string::npos) << open;
  EXPECT_NE(open.Message().find("torvdb build --out " + one.path()), std::string::npos) << open;
  // The engine stays refused with the same words.
  std::unique_ptr<Engine> table = MakeLoadedEngine();
  EXPECT_EQ(OpenArticleTable(*table, one.path()).code(), base::kDatabaseNeedsRepair);
  // After the refused open the engine must keep answering with that error instead of moving to a
  // row.
  EXPECT_EQ(table->MoveFirst().code(), base::kDatabaseNeedsRepair);
}

// The updater owns replacing: an article added under a number already
// stored, in whichever form, takes the old one's place, and a removal
// finds every form.
TEST(CollectionTest, TheUpdaterReplacesAndRemovesANumberInEveryStoredForm) {
  // Nine pairs of spellings, among them a stored 42 replaced by an article named 0042.
  for (const char* stored : {"42", "042", "000042"}) {
    for (const char* named : {"42", "0042", "000042"}) {
      SCOPED_TRACE(std::string(stored) + " as " + named);
      TempDir dir;
      ASSERT_TRUE(testing_support::BuildCollection(
          dir.path(), {{"1", "One", "P", "V", "O", "one"}, {stored, "Old", "P", "V", "O", "old"}}));
      {
        CollectionUpdater updater;
        ASSERT_TRUE(updater.Begin(dir.path()).ok());
        bool replaced = false;
        ASSERT_TRUE(
            updater.Add(MakeRecord(named, "New", "P", "V", "O", 0, 0), "new", replaced).ok());
        EXPECT_TRUE(replaced);
        ASSERT_TRUE(updater.Commit().ok());
      }
      const std::vector<Stored> after = ReadBack(dir.path());
      EXPECT_EQ(Titles(after), "One;New;");
      // Two rows, not three: the old row must go even when the new article spells the number
      // differently.
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(after[1].body, "new");
      {
        CollectionUpdater updater;
        ASSERT_TRUE(updater.Begin(dir.path()).ok());
        bool found = false;
        // The row now has the spelling in `named`, so with 42 stored and 0042 named, this asks for
        // 42 and must find 0042.
        ASSERT_TRUE(updater.Remove(NumKey(stored), found).ok());
        EXPECT_TRUE(found);
        // Removing an absent number succeeds. `found` is still true from the call above, so this
        // also checks that Remove resets it.
        ASSERT_TRUE(updater.Remove("7", found).ok());
        EXPECT_FALSE(found);
        ASSERT_TRUE(updater.Commit().ok());
      }
      EXPECT_EQ(Titles(ReadBack(dir.path())), "One;");
    }
  }
}
}  // namespace
}  // namespace store
