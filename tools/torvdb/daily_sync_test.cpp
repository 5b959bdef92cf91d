// torvdb sync run day after day on a tree as a team keeps it, through the
// real program on real files: what was refused or passed over once is
// neither read nor reported again until it changes, the exit status tells
// done from done-with-refusals from failed, --dry-run says what the sync
// does, each file keeps one name however its folder is named, and the
// numbers given never go down or run past 999999.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "intake/known_sources.h"
#include "platform/file_system.h"
#include "store/collection.h"
#include "store/collection_updater.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::RunTool;
using torvdb_testing::WriteBytes;

intake::KnownSources Known(const std::string& dir) {
  intake::KnownSources known;
  int32_t highest = -1;
  EXPECT_TRUE(intake::LoadKnownSources(platform::RealFileSystem(), dir, known, highest).ok());
  return known;
}

// The files the program opened (under strace), by path, how often.
std::map<std::string, std::size_t> Opened(const std::vector<std::string>& args,
                                          const TempDir& dir) {
  const std::string log = dir.File("openat.log");
  std::string command =
      "strace -f -qq -o '" + log + "' -e trace=openat,open '" + torvdb_testing::ToolPath() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >/dev/null 2>&1";
  std::map<std::string, std::size_t> opened;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return opened;
  }
  std::istringstream lines(torvdb_testing::ReadBytes(log));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open_quote = line.find('"');
    const std::size_t close_quote = line.find('"', open_quote + 1);
    if (open_quote == std::string::npos || close_quote == std::string::npos) continue;
    ++opened[line.substr(open_quote + 1, close_quote - open_quote - 1)];
  }
  return opened;
}

int LineCount(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class DailySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(Docs() + "/torvdb.yaml", "product: P\nversion: \"1\"\nos: Linux\n");
    WriteBytes(Docs() + "/a.md", "# Alpha\n\nText.\n");
    WriteBytes(Docs() + "/sub/b.html", "<title>Beta</title><p>Text.</p>");
    // Refused: a title past its width.
    WriteBytes(Docs() + "/long.md", "# " + std::string(80, 'x') + "\n\nText.\n");
    // Of no known kind: passed over once its first line is read.
    WriteBytes(Docs() + "/code.erl", "-module(code).\n");
    WriteBytes(Docs() + "/copyright", "Format: https://example.org/\n\nFiles: *\n");
    // Of no known kind, but a header-format article.
    WriteBytes(Docs() + "/notes", "Title: Notes\nProduct: P\nVersion: 1\nOS: Linux\n\nA note.\n");
  }
  std::string Docs() const { return dir_.File("docs"); }
  std::string Kb() const { return dir_.File("kb"); }
  TempDir dir_;
};

TEST_F(DailySyncTest, AnUnchangedTreeSyncsQuietlyAndARefusalIsReportedOnce) {
  const auto built = RunTool({"build", "--keep-going", "-C", Kb(), Docs()});
  ASSERT_EQ(built.status, 3) << built.err;
  EXPECT_NE(built.out.find(": 3 articles"), std::string::npos) << built.out;
  EXPECT_NE(built.out.find("; 2 files that are no articles passed over"), std::string::npos)
      << built.out;

  // The README's recipe: the sync after the build reads nothing and says
  // one line.
  const std::vector<std::string> sync = {"sync", "-C", Kb(), Docs()};
  const auto quiet = RunTool(sync);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "synced " + Kb() +
                           ": 0 added, 0 replaced, 0 removed, 3 unchanged, 0 warnings; 2 files "
                           "that are no articles passed over; 1 source refused before and "
                           "unchanged\n");
  if (!torvdb_testing::CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const auto opens = Opened(sync, dir_);
  for (const char* name : {"long.md", "code.erl", "copyright", "a.md"}) {
    EXPECT_EQ(opens.count(Docs() + "/" + name), 0u) << name << " was read again";
  }
  // With nothing to write the pair is not opened for change (the engine
  // would first read the whole table).
  const std::string trace = torvdb_testing::ReadBytes(dir_.File("openat.log"));
  EXPECT_EQ(trace.find(std::string(store::kTextFileName) + "\", O_RDWR"), std::string::npos)
      << trace;
  const auto dry = RunTool({"sync", "--dry-run", "-C", Kb(), Docs()});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out, "would sync" + quiet.out.substr(std::string("synced").size())) << dry.out;

  // Changed and still refused: the sync refuses without --keep-going,
  // and with it is done with a refusal.
  WriteBytes(Docs() + "/long.md", "# " + std::string(90, 'y') + "\n\nText.\n");
  const auto dry_refused = RunTool({"sync", "--dry-run", "--keep-going", "-C", Kb(), Docs()});
  const auto refused = RunTool(sync);
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("long.md:1: Title is 90 characters long"), std::string::npos)
      << refused.err;
  const auto kept_going = RunTool({"sync", "--keep-going", "-C", Kb(), Docs()});
  EXPECT_EQ(kept_going.status, 3) << kept_going.err;
  EXPECT_EQ(dry_refused.status, 3);
  EXPECT_NE(dry_refused.out.find("would sync " + Kb() +
                                 ": 0 added, 0 replaced, 0 removed, 3 "
                                 "unchanged"),
            std::string::npos)
      << dry_refused.out;
  EXPECT_EQ(RunTool(sync).status, 0);

  // Put right, it comes in; the dry run said so first, in the same counts.
  WriteBytes(Docs() + "/long.md", "# Long\n\nText.\n");
  const auto would = RunTool({"sync", "--dry-run", "-C", Kb(), Docs()});
  const auto fixed = RunTool(sync);
  EXPECT_EQ(fixed.status, 0) << fixed.err;
  EXPECT_NE(fixed.out.find(": 1 added, 0 replaced, 0 removed, 3 unchanged, 0 warnings; 2 files "
                           "that are no articles passed over\n"),
            std::string::npos)
      << fixed.out;
  EXPECT_NE(would.out.find("would sync " + Kb() + ": 1 added, 0 replaced, 0 removed, 3 unchanged"),
            std::string::npos)
      << would.out;
  EXPECT_TRUE(Known(Kb()).set_aside.size() == 2u);  // code.erl and copyright
}

// However the folder is named again (absolute, relative, through a link,
// a subfolder, the folder above), no file comes in twice; a collection
// that remembers no folders yet (as older ones) is read by its names.
TEST_F(DailySyncTest, EachFileKeepsOneNameHoweverItsFolderIsNamed) {
  ASSERT_EQ(RunTool({"build", "--keep-going", "-C", Kb(), Docs()}).status, 3);
  fs::create_symlink(Docs(), dir_.File("link"));
  const auto count = [&] { return torvdb_testing::ReadCollection(Kb()).size(); };
  const std::size_t articles = count();
  for (const std::string& named :
       {dir_.File("link"), Docs() + "/sub", Docs() + "/./sub/", dir_.File("link") + "/sub"}) {
    const auto synced = RunTool({"sync", "-C", Kb(), named});
    EXPECT_EQ(synced.status, 0) << named << synced.err;
    EXPECT_NE(synced.out.find(": 0 added, 0 replaced, 0 removed"), std::string::npos)
        << named << ": " << synced.out;
    EXPECT_EQ(count(), articles) << named;
  }
  // A sync of the subfolder touches only its sources.
  fs::remove(Docs() + "/a.md");
  EXPECT_NE(RunTool({"sync", "-C", Kb(), Docs() + "/sub"}).out.find(" 0 removed"),
            std::string::npos);
  EXPECT_NE(RunTool({"sync", "-C", Kb(), Docs()}).out.find(" 1 removed"), std::string::npos);

  // As a collection that remembers no folders.
  {
    store::CollectionUpdater updater({}, platform::RealFileSystem());
    ASSERT_TRUE(updater.Begin(Kb()).ok());
    ASSERT_TRUE(updater.named()->DropNamed(intake::kRootsDatabase).ok());
    ASSERT_TRUE(updater.Commit().ok());
  }
  const auto old = RunTool({"sync", "-C", Kb(), Docs() + "/sub"});
  EXPECT_NE(old.out.find(": 0 added, 0 replaced, 0 removed, 1 unchanged"), std::string::npos)
      << old.out;
  EXPECT_EQ(Known(Kb()).roots.at("docs/"), fs::canonical(Docs()).string());
}

// Links out of the folder are passed over; a torvdb.yaml gives options
// under their names, and an unknown key is one problem.
TEST_F(DailySyncTest, LinksOutOfTheFolderAndOptionsInTorvdbYaml) {
  const std::string secret = dir_.File("secret.txt");
  WriteBytes(secret, "Title: root:x:0:0\nuser:password-line\n\nbody\n");
  fs::create_symlink(secret, Docs() + "/shadow.txt");
  WriteBytes(Docs() + "/torvdb.yaml",
             "product: P\nversion: \"1\"\nos: Linux\nkeep-going: true\nno-links: true\n"
             "exclude: [\"*.erl\"]\n");
  WriteBytes(Docs() + "/sub/b.html", "<title>Beta</title><p>See <a href=\"x.html\">x</a>.</p>");
  const auto built = RunTool({"build", "--warnings", "all", "-C", Kb(), Docs()});
  EXPECT_EQ(built.status, 3) << built.err;  // keep-going from torvdb.yaml
  EXPECT_EQ(built.err.find("password-line"), std::string::npos) << built.err;
  EXPECT_NE(built.err.find("shadow.txt: passed over: a link to a file outside the folder"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("copyright: passed over: a name of no known kind"), std::string::npos)
      << built.err;
  EXPECT_EQ(built.err.find("code.erl"), std::string::npos) << built.err;  // excluded
  bool beta = false;
  for (const auto& article : torvdb_testing::ReadCollection(Kb())) {
    if (article.body.find("See x") == std::string::npos) continue;
    beta = true;
    EXPECT_EQ(article.body.find("[1]"), std::string::npos) << article.body;  // no-links
  }
  EXPECT_TRUE(beta);

  WriteBytes(Docs() + "/torvdb.yaml", "product: P\nversion: \"1\"\nos: Linux\nno-link: true\n");
  const auto misspelt = RunTool({"build", "--keep-going", "-C", Kb(), Docs()});
  EXPECT_EQ(misspelt.status, 1);
  EXPECT_EQ(LineCount(misspelt.err), 2) << misspelt.err;  // the key, then "refused"
  EXPECT_NE(misspelt.err.find("torvdb.yaml:4: unknown key \"no-link\""), std::string::npos);
}

// The numbers a collection gives: above the highest in its table (also
// one that remembers no sources), never below the highest ever given, a
// source whose number another took forgotten, 999999 the last.
TEST(NumberingTest, NumbersNeverGoDownAndStopAt999999) {
  TempDir dir;
  const std::string docs = dir.File("docs");
  const std::string kb = dir.File("kb");
  const auto source = [](const std::string& number, const std::string& title) {
    return (number.empty() ? "" : "Number: " + number + "\n") + "Title: " + title +
           "\nProduct: P\nVersion: 1\nOS: O\n\nBody of " + title + ".\n";
  };
  const auto number_of = [&](const std::string& key) {
    // Held while its entry is read: Find points into it.
    const intake::KnownSources remembered = Known(kb);
    const intake::KnownSource* known = remembered.Find(key);
    return known == nullptr ? -1 : known->number;
  };
  WriteBytes(docs + "/a.txt", source("", "A"));
  WriteBytes(docs + "/b.txt", source("", "B"));
  ASSERT_EQ(RunTool({"build", "-C", kb, docs}).status, 0);
  EXPECT_EQ(number_of("docs/b.txt"), 2);

  // The highest ever given outlives the source that had it.
  fs::remove(docs + "/b.txt");
  ASSERT_EQ(RunTool({"sync", "-C", kb, docs}).status, 0);
  WriteBytes(docs + "/c.txt", source("", "C"));
  ASSERT_EQ(RunTool({"sync", "-C", kb, docs}).status, 0);
  EXPECT_EQ(number_of("docs/c.txt"), 3);
  WriteBytes(dir.File("more") + "/d.txt", source("", "D"));
  ASSERT_EQ(RunTool({"add", "-C", kb, dir.File("more")}).status, 0);
  EXPECT_EQ(number_of("more/d.txt"), 4);
  EXPECT_EQ(Known(kb).highest_given, 4);

  // A source whose number another source took is forgotten: the next sync
  // gives it a new number, and Q1 stays the other's.
  WriteBytes(dir.File("other") + "/one.txt", source("1", "One"));
  ASSERT_EQ(RunTool({"add", "-C", kb, dir.File("other") + "/one.txt"}).status, 0);
  EXPECT_EQ(number_of("docs/a.txt"), -1);
  ASSERT_EQ(RunTool({"sync", "-C", kb, docs}).status, 0);
  EXPECT_EQ(number_of("docs/a.txt"), 5);
  const auto one = RunTool({"show", "--raw", "1", kb});
  EXPECT_NE(one.out.find("Body of One."), std::string::npos) << one.out;

  // The last number, then a refusal that says so.
  WriteBytes(dir.File("top") + "/z.txt", source("999998", "Z"));
  ASSERT_EQ(RunTool({"add", "-C", kb, dir.File("top")}).status, 0);
  WriteBytes(docs + "/e.txt", source("", "E"));
  ASSERT_EQ(RunTool({"sync", "-C", kb, docs}).status, 0);
  EXPECT_EQ(number_of("docs/e.txt"), 999999);
  WriteBytes(docs + "/f.txt", source("", "F"));
  const auto full = RunTool({"sync", "-C", kb, docs});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("f.txt: no article number is left to give (999999 has been given)"),
            std::string::npos)
      << full.err;
}

// A collection that remembers no sources (a sample) numbers a new source
// above the highest number its table holds.
TEST(NumberingTest, TheHighestNumberInTheTableIsRead) {
  TempDir dir;
  const std::string kb = dir.File("kb");
  ASSERT_EQ(RunTool({"sample", "--articles", "20", "-C", kb}).status, 0);
  int highest = 0;
  for (const auto& article : torvdb_testing::ReadCollection(kb)) {
    highest = std::max(highest, std::stoi(std::string(store::Text(article.record.NUM))));
  }
  WriteBytes(dir.File("docs") + "/new.md", "# New\n\nText.\n");
  ASSERT_EQ(
      RunTool({"sync", "--product", "P", "--version", "1", "--os", "O", "-C", kb, dir.File("docs")})
          .status,
      0);
  EXPECT_EQ(Known(kb).Find("docs/new.md")->number, highest + 1);
}

// Same bytes, a new time: hashed once and remembered with the new time, so
// the next sync reads nothing. Names of 510 to 512 bytes (the engine's
// keys end at 511) are remembered and found again.
TEST(NumberingTest, ATouchedSourceIsHashedOnceAndLongNamesAreFoundAgain) {
  TempDir dir;
  const std::string docs = dir.File("docs");
  const std::string kb = dir.File("kb");
  std::vector<std::string> paths = {docs + "/touched.md"};
  for (const std::size_t length : {510u, 511u, 512u}) {
    // "docs/" + folders + name: the key is the path below dir, this long.
    std::string key = "docs/";
    std::string path = docs + "/";
    while (key.size() + 200 < length) {
      key += std::string(150, 'd') + "/";
      path += std::string(150, 'd') + "/";
    }
    const std::string name(length - key.size() - 3, 'n');
    paths.push_back(path + name + ".md");
  }
  for (const std::string& path : paths) WriteBytes(path, "# Page\n\nText.\n");
  const std::vector<std::string> sync = {"sync", "--product", "P",  "--version", "1",
                                         "--os", "O",         "-C", kb,          docs};
  ASSERT_EQ(RunTool(sync).status, 0);
  const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
  ASSERT_EQ(utimes(paths[0].c_str(), later), 0);
  if (!torvdb_testing::CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const auto first = Opened(sync, dir);
  EXPECT_EQ(first.count(paths[0]), 1u);  // hashed
  const auto again = RunTool(sync);
  EXPECT_NE(again.out.find(": 0 added, 0 replaced, 0 removed, 4 unchanged"), std::string::npos)
      << again.out;
  const auto second = Opened(sync, dir);
  for (const std::string& path : paths) EXPECT_EQ(second.count(path), 0u) << path.size();
}

}  // namespace
}  // namespace torvdb
