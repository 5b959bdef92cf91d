// torvdb sync through the real program: after files are added, edited,
// renamed and deleted, a sync gives the collection a build of the changed
// tree gives, numbers kept for the sources that stayed; an unchanged source
// is known without being read; a kill at any step leaves the old
// collection or the new one.
#include "sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "intake/known_sources.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::CanTrace;
using torvdb_testing::CountCalls;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunKilledAt;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

// Every article (number, title, OS, body) and every source remembered
// (path and number): what a reader and the next sync see.
std::string State(const std::string& dir) {
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection); !opened.ok()) {
    return "open failed: " + opened.Message();
  }
  collection.table->Close();
  std::string all;
  for (const auto& a : ReadCollection(dir)) {
    all += base::Trim(store::Text(a.record.NUM)) + "|" + base::Trim(store::Text(a.record.TITLE)) +
           "|" + base::Trim(store::Text(a.record.OS)) + "|" + a.body + "\n";
  }
  intake::KnownSources known;
  int32_t highest = -1;
  if (const base::Status loaded =
          intake::LoadKnownSources(platform::RealFileSystem(), dir, known, highest);
      !loaded.ok()) {
    return all + "sources unreadable: " + loaded.Message();
  }
  for (const auto& [path, source] : known.by_path) {
    all += path + " -> " + std::to_string(source.number) + "\n";
  }
  return all + "highest given " + std::to_string(known.highest_given) + "\n";
}

void CopyCollection(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const char* name : {"torvdb.mdb", "torvdb.dat"}) {
    fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
  }
}

// Sets the file's modification time to `seconds` after the epoch.
void SetTime(const std::string& path, long seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(Docs() + "/torvdb.yaml", "product: Example Writer\nversion: \"2\"\n");
    WriteBytes(Docs() + "/install.md", "# Installing\n\nRun setup.\n");
    WriteBytes(Docs() + "/print/stops.md", "# Printing stops\n\nPower the printer off.\n");
    WriteBytes(Docs() + "/print/colours.html", "<title>Colours</title><p>Use the driver.</p>");
    WriteBytes(Docs() + "/kb.txt",
               intake::FormatSource("500", "Numbered", "P", "V", "O", "Given.\n"));
    WriteBytes(Docs() + "/style.css", "p {}\n");
  }

  // The tree after a day's work: one added, one edited, one renamed, one
  // deleted.
  void ChangeTree() {
    WriteBytes(Docs() + "/print/new.md", "# Paper jams\n\nOpen the tray.\n");
    WriteBytes(Docs() + "/install.md", "# Installing\n\nRun setup, then restart.\n");
    fs::rename(Docs() + "/print/colours.html", Docs() + "/print/colors.html");
    fs::remove(Docs() + "/print/stops.md");
  }

  std::vector<std::string> Sync(const std::string& collection, const std::string& extra = "") {
    std::vector<std::string> args = {"sync", "--os", "Linux", "-C", collection};
    if (!extra.empty()) args.push_back(extra);
    args.push_back(Docs());
    return args;
  }

  std::string Docs() const { return dir_.File("docs"); }
  std::string Collection(const std::string& name) const { return dir_.File(name); }

  TempDir dir_;
};

TEST_F(SyncTest, AChangedTreeSyncsToWhatABuildOfItGives) {
  const std::string synced = Collection("synced");
  const auto first = RunTool(Sync(synced));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "synced " + synced +
                           ": 4 added, 0 replaced, 0 removed, 0 unchanged, 0 warnings; 1 file "
                           "that is no article passed over\n");
  const std::string built = Collection("built");
  CopyCollection(synced, built);
  const std::string before = State(synced);
  // Numbered in name order above the number a source gave (500).
  EXPECT_NE(before.find("501|Installing|Linux|"), std::string::npos) << before;
  EXPECT_NE(before.find("docs/print/colours.html -> 502\n"), std::string::npos) << before;

  ChangeTree();
  const auto dry = RunTool(Sync(synced, "--dry-run"));
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "replace " + Docs() + "/install.md (Q501)\n" + "rename docs/print/colours.html to " +
                Docs() + "/print/colors.html (Q502)\n" + "add " + Docs() +
                "/print/new.md (Q504)\n" + "remove docs/print/stops.md\n" + "would sync " + synced +
                ": 1 added, 1 replaced, 1 removed, 1 renamed, 1 unchanged, 0 warnings; 1 "
                "file that is no article passed over\n");
  EXPECT_EQ(State(synced), before);

  const auto synced_again = RunTool(Sync(synced));
  ASSERT_EQ(synced_again.status, 0) << synced_again.err;
  EXPECT_NE(synced_again.out.find(": 1 added, 1 replaced, 1 removed, 1 renamed, 1 unchanged, "),
            std::string::npos)
      << synced_again.out;
  std::vector<std::string> build = Sync(built);
  build[0] = "build";
  const auto rebuilt = RunTool(build);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  const std::string after = State(synced);
  EXPECT_EQ(after, State(built));
  // The edited page kept its number, and so did the renamed one (its bytes
  // are those of the one gone); no number of a source gone is given again.
  EXPECT_NE(after.find("501|Installing|Linux|Installing\n==========\n\nRun setup, then restart.\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("docs/print/colors.html -> 502\ndocs/print/new.md -> 504\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(RunTool({"check", synced}).status, 0);
}

// Size and modification time tell an unchanged source; a new time alone
// costs a hash of the bytes, and the same bytes are no change.
TEST_F(SyncTest, UnchangedSourcesAreKnownBySizeTimeAndHash) {
  const std::string c = Collection("c");
  ASSERT_EQ(RunTool(Sync(c)).status, 0);
  const std::string install = Docs() + "/install.md";
  const std::string stops = Docs() + "/print/stops.md";
  SetTime(install, 1000000000);  // same bytes, another time
  const std::string edited = "# Printing halts\n\nPower the printer off.\n";
  ASSERT_EQ(edited.size(), ReadBytes(stops).size());
  WriteBytes(stops, edited);  // same size, other bytes
  SetTime(stops, 1000000000);
  const auto synced = RunTool(Sync(c));
  ASSERT_EQ(synced.status, 0) << synced.err;
  EXPECT_NE(synced.out.find(": 0 added, 1 replaced, 0 removed, 3 unchanged, "), std::string::npos)
      << synced.out;
  EXPECT_NE(State(c).find("|Printing halts|"), std::string::npos);
  // The new time is remembered: the next sync hashes nothing and changes
  // nothing.
  const auto quiet = RunTool(Sync(c));
  EXPECT_NE(quiet.out.find(": 0 added, 0 replaced, 0 removed, 4 unchanged, "), std::string::npos)
      << quiet.out;

  // An article removed by hand comes back with its number: the folder
  // still has its source.
  ASSERT_EQ(RunTool({"remove", "-C", c, "501"}).status, 0);
  const auto restored = RunTool(Sync(c));
  EXPECT_NE(restored.out.find(": 1 added, 0 replaced, 0 removed, 3 unchanged, "), std::string::npos)
      << restored.out;
  EXPECT_NE(State(c).find("501|Installing|"), std::string::npos);
}

// Only what lies below the folders named is looked at; a folder that is
// not there refuses the sync instead of emptying the collection.
TEST_F(SyncTest, OtherFoldersSourcesStayAndAMissingFolderRefuses) {
  const std::string c = Collection("c");
  const std::string other = dir_.File("other");
  WriteBytes(other + "/faq.md", "# Questions\n");
  ASSERT_EQ(
      RunTool({"sync", "--product", "P", "--product-version", "1", "--os", "L", "-C", c, other})
          .status,
      0);
  ASSERT_EQ(RunTool(Sync(c)).status, 0);
  const std::string both = State(c);
  EXPECT_NE(both.find("other/faq.md -> 1\n"), std::string::npos) << both;
  EXPECT_NE(both.find("|Questions|L|"), std::string::npos) << both;
  fs::remove_all(Docs());
  const auto missing = RunTool(Sync(c));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find(Docs() + ": no such file or directory"), std::string::npos)
      << missing.err;
  EXPECT_EQ(State(c), both);
}

// A kill at any step of a sync (each rename, link, unlink, sync and a
// spread of the writes) leaves the collection, and what it remembers of
// its sources, as it was or as the sync makes it; the next sync completes.
TEST_F(SyncTest, AKillAtAnyStepLeavesTheOldOrTheNewCollection) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string start = Collection("start");
  ASSERT_EQ(RunTool(Sync(start)).status, 0);
  const std::string old_state = State(start);
  ChangeTree();
  const std::string done = Collection("done");
  CopyCollection(start, done);
  ASSERT_EQ(RunTool(Sync(done)).status, 0);
  const std::string new_state = State(done);
  ASSERT_NE(new_state, old_state);

  const std::string counted = Collection("counted");
  CopyCollection(start, counted);
  const std::map<std::string, int> calls = CountCalls(Sync(counted), dir_.File("log"));
  ASSERT_FALSE(calls.empty());
  int trials = 0;
  for (const auto& [syscall, count] : calls) {
    const int step = (syscall == "write" || syscall == "pwrite64") ? std::max(1, count / 6) : 1;
    for (int nth = 1; nth <= count; nth += step) {
      SCOPED_TRACE("killed at " + syscall + " #" + std::to_string(nth));
      const std::string trial = Collection("trial");
      fs::remove_all(trial);
      CopyCollection(start, trial);
      RunKilledAt(syscall, nth, Sync(trial));
      ++trials;
      const std::string seen = State(trial);
      EXPECT_TRUE(seen == old_state || seen == new_state) << seen;
      EXPECT_EQ(RunTool({"check", trial}).status, 0);
      const auto again = RunTool(Sync(trial));
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(State(trial), new_state);
    }
  }
  RecordProperty("trials", trials);
  EXPECT_GE(trials, 6);  // the text's append and sync, the table's writes and syncs
}

}  // namespace
}  // namespace torvdb
