// The rules by which a sync tells an unchanged source from one to read
// again, driven through the fake file system: size and time first, the
// content hash only when the time alone differs, nothing read where size
// or time settles it.
#include "intake/sync_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_file_system.h"

namespace intake {
namespace {

using testing_support::FakeFileSystem;
using testing_support::FileOp;

struct SyncCase {
  const char* name;
  std::string bytes;       // the file as it is now; empty: gone
  int64_t mtime_ns;        // its modification time now
  KnownSource remembered;  // what the collection remembers (number 0: nothing)
  bool in_table;           // the remembered number is in the table
  // What the comparison makes of it.
  enum { kUnchanged, kTouched, kReplaced, kAdded, kVanished } outcome;
  bool read;  // the file's bytes were read (hashed)
};

TEST(SyncPlanTest, SizeAndTimeThenTheHashDecide) {
  const std::string old_bytes = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nold\n";
  const std::string new_bytes = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nnew\n";
  const auto known = [&](int32_t number, const std::string& bytes, int64_t mtime) {
    return KnownSource{number, static_cast<int64_t>(bytes.size()), mtime, ContentHash(bytes), ""};
  };
  const SyncCase kCases[] = {
      {"same size and time", new_bytes, 100, known(1, old_bytes, 100), true, SyncCase::kUnchanged,
       false},
      {"time only", old_bytes, 200, known(2, old_bytes, 100), true, SyncCase::kTouched, true},
      {"same size, other bytes", new_bytes, 200, known(3, old_bytes, 100), true,
       SyncCase::kReplaced, true},
      {"other size", old_bytes + "x", 100, known(4, old_bytes, 100), true, SyncCase::kReplaced,
       false},
      {"remembered, not in the table", old_bytes, 100, known(5, old_bytes, 100), false,
       SyncCase::kAdded, false},
      {"new", old_bytes, 100, {}, false, SyncCase::kAdded, false},
      {"vanished", "", 0, known(7, old_bytes, 100), true, SyncCase::kVanished, false},
  };
  FakeFileSystem fs;
  fs.directories.insert("/src");
  SyncState state;
  state.collection = true;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const SyncCase& c = kCases[i];
    const std::string name = "f" + std::to_string(i) + ".txt";
    if (!c.bytes.empty()) {
      fs.files["/src/" + name] = c.bytes;
      fs.modified_ns["/src/" + name] = c.mtime_ns;
    }
    if (c.remembered.number != 0) {
      state.known.by_path[StoredKey("src/" + name)] = c.remembered;
      state.present[static_cast<std::size_t>(c.remembered.number)] = c.in_table;
    }
  }
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/src"}, errors);
  ASSERT_TRUE(errors.empty());
  Comparison comparison;
  ASSERT_TRUE(CompareSources(fs, files, state, comparison).ok());

  int64_t unchanged = 0;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const SyncCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string path = "/src/" + name;
    const std::string key = "src/" + name;
    std::size_t planned = comparison.to_plan.size();
    for (std::size_t j = 0; j < comparison.to_plan.size(); ++j) {
      if (files.Path(comparison.to_plan[j]) == path) planned = j;
    }
    const bool touched = std::any_of(comparison.touched.begin(), comparison.touched.end(),
                                     [&](const auto& entry) { return entry.first == key; });
    const bool vanished = std::find(comparison.vanished.begin(), comparison.vanished.end(), key) !=
                          comparison.vanished.end();
    switch (c.outcome) {
      case SyncCase::kUnchanged:
      case SyncCase::kTouched:
        ++unchanged;
        EXPECT_EQ(planned, comparison.to_plan.size());
        EXPECT_EQ(touched, c.outcome == SyncCase::kTouched);
        break;
      case SyncCase::kReplaced:
      case SyncCase::kAdded:
        ASSERT_LT(planned, comparison.to_plan.size());
        EXPECT_EQ(comparison.is_new[planned], c.outcome == SyncCase::kAdded);
        EXPECT_FALSE(touched);
        break;
      case SyncCase::kVanished:
        EXPECT_TRUE(vanished);
        break;
    }
    EXPECT_EQ(fs.IndexOf(FileOp::kOpen, path) >= 0, c.read);
  }
  EXPECT_EQ(comparison.unchanged, unchanged);
  // A touched source is remembered anew with the time it has now.
  ASSERT_EQ(comparison.touched.size(), 1u);
  EXPECT_EQ(comparison.touched[0].second.mtime_ns, 200);
  EXPECT_EQ(comparison.touched[0].second.number, 2);
}

// A file the listing gave no size and time for is looked at, and one that
// cannot be fails the comparison with the system's error; one whose bytes
// cannot be read is planned, and the plan says why.
TEST(SyncPlanTest, AFailedLookFailsAndAFailedReadIsPlanned) {
  const std::string bytes = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nbody\n";
  FakeFileSystem fs;
  fs.directories.insert("/src");
  fs.files["/src/a.txt"] = bytes;
  fs.modified_ns["/src/a.txt"] = 200;
  SyncState state;
  state.collection = true;
  state.known.by_path["src/a.txt"] = {1, static_cast<int64_t>(bytes.size()), 100,
                                      ContentHash(bytes), ""};
  state.present[1] = true;
  SourceFiles files;
  files.AddFolder("/src/", "src/", {});
  files.Add("a.txt");  // no size and time from a listing

  fs.FailNth(FileOp::kOpen, 1, base::kPermissionDenied);
  Comparison unread;
  ASSERT_TRUE(CompareSources(fs, files, state, unread).ok());
  EXPECT_EQ(unread.to_plan, std::vector<std::size_t>{0});
  EXPECT_EQ(unread.unchanged, 0);

  fs.FailNth(FileOp::kLook, fs.Count(FileOp::kLook) + 1, base::kDeviceIoError);
  Comparison failed;
  EXPECT_EQ(CompareSources(fs, files, state, failed).code(), base::kDeviceIoError);
}

// The walk meets a folder's files before the names that sort below a
// subfolder's ("b/c.md" before "b.md", as '/' sorts after '.'), and a
// remembered name that is gone lies between found ones: each file is its
// remembered source whatever the order, and only the gone one vanished.
TEST(SyncPlanTest, EveryNameIsFoundInWhateverOrderTheWalkMeetsIt) {
  FakeFileSystem fs;
  const std::string bytes = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nbody\n";
  const std::vector<std::string> names = {"a.md", "b.md", "b/c.md", "b/d/e.md", "b0.md", "z.md"};
  SyncState state;
  state.collection = true;
  for (const char* dir : {"/src", "/src/b", "/src/b/d"}) fs.directories.insert(dir);
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs.files["/src/" + names[i]] = bytes;
    fs.modified_ns["/src/" + names[i]] = 100;
    const int32_t number = static_cast<int32_t>(i + 1);
    state.known.by_path[StoredKey("src/" + names[i])] = {number, static_cast<int64_t>(bytes.size()),
                                                         100, ContentHash(bytes), ""};
    state.present[static_cast<std::size_t>(number)] = true;
  }
  state.known.by_path["src/b/a.md"] = {9, 1, 1, 1, ""};  // gone
  state.present[9] = true;
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/src"}, errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(files.size(), names.size());
  Comparison comparison;
  ASSERT_TRUE(CompareSources(fs, files, state, comparison).ok());
  EXPECT_EQ(comparison.unchanged, static_cast<int64_t>(names.size()));
  EXPECT_TRUE(comparison.to_plan.empty());
  EXPECT_EQ(comparison.vanished, std::vector<std::string>{"src/b/a.md"});
}

// What a sync reads is left stored, not decoded: the comparison made from
// the stored entries is the one made from the decoded table, on names in
// and out of the walk's order, one past the engine's key length, a touched
// source with its page's address, a changed, a gone and a new one.
TEST(SyncPlanTest, StoredEntriesCompareAsDecodedOnes) {
  FakeFileSystem fs;
  const std::string bytes = "Number: 1\nTitle: T\nProduct: P\nVersion: V\nOS: O\n\nbody\n";
  const std::string long_name = std::string(600, 'l') + ".md";
  const std::vector<std::string> names = {"a.md", "b.md", "b/c.md", long_name, "t.md", "x.md"};
  for (const char* dir : {"/src", "/src/b"}) fs.directories.insert(dir);
  std::vector<std::pair<std::string, KnownSource>> remembered;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fs.files["/src/" + names[i]] = bytes;
    fs.modified_ns["/src/" + names[i]] = names[i] == "t.md" ? 200 : 100;
    const int64_t size = names[i] == "x.md" ? 1 : static_cast<int64_t>(bytes.size());
    remembered.emplace_back(StoredKey("src/" + names[i]),
                            KnownSource{static_cast<int32_t>(i + 1), size, 100, ContentHash(bytes),
                                        names[i] == "t.md" ? "https://example.org/t" : ""});
  }
  fs.files["/src/new.md"] = bytes;
  remembered.emplace_back("src/b/gone.md", KnownSource{9, 1, 1, 7, ""});
  std::sort(remembered.begin(), remembered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  SyncState decoded;
  SyncState stored;
  for (SyncState* state : {&decoded, &stored}) {
    state->collection = true;
    for (const int number : {1, 2, 3, 4, 5, 6, 9}) state->present[number] = true;
  }
  for (const auto& [key, source] : remembered) {
    decoded.known.by_path[key] = source;
    ASSERT_TRUE(stored.stored.Add(key, EncodeKnownSource(source)));
  }
  std::vector<SourceProblem> errors;
  const SourceFiles files = CollectSourceFiles(fs, {"/src"}, errors);
  ASSERT_TRUE(errors.empty());
  Comparison from_decoded;
  Comparison from_stored;
  ASSERT_TRUE(CompareSources(fs, files, decoded, from_decoded).ok());
  ASSERT_TRUE(CompareSources(fs, files, stored, from_stored).ok());
  EXPECT_EQ(from_stored.to_plan, from_decoded.to_plan);
  EXPECT_EQ(from_stored.is_new, from_decoded.is_new);
  EXPECT_EQ(from_stored.touched, from_decoded.touched);
  EXPECT_EQ(from_stored.vanished, from_decoded.vanished);
  EXPECT_EQ(from_stored.vanished_by_hash, from_decoded.vanished_by_hash);
  EXPECT_EQ(from_stored.unchanged, from_decoded.unchanged);
  // As expected of either: x.md and new.md planned, t.md touched with its
  // address kept, the gone one vanished, the rest unchanged.
  EXPECT_EQ(from_stored.to_plan.size(), 2u);
  ASSERT_EQ(from_stored.touched.size(), 1u);
  EXPECT_EQ(from_stored.touched[0].second.origin_url, "https://example.org/t");
  EXPECT_EQ(from_stored.vanished, std::vector<std::string>{"src/b/gone.md"});
  EXPECT_EQ(from_stored.unchanged, 5);  // t.md among them
  // Decoded, the stored entries are the table.
  DecodeRemembered(stored);
  EXPECT_TRUE(stored.stored.empty());
  EXPECT_EQ(stored.known.by_path, decoded.known.by_path);
}

}  // namespace
}  // namespace intake
