// torvdb add, remove and compact: what they leave agrees with a collection
// built from scratch, a kill at any step leaves the old collection or the
// new one, readers beside a change see one or the other, and a full disk
// says so.
#include "update.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "intake/source.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using torvdb_testing::CanTrace;
using torvdb_testing::CountCalls;
using torvdb_testing::Entries;
using torvdb_testing::kUntraceable;
using torvdb_testing::OnlyCollectionFiles;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunKilledAt;
using torvdb_testing::RunTool;
using torvdb_testing::StoredArticle;
using torvdb_testing::WriteBytes;

struct Article {
  std::string number;
  std::string title;
  std::string body;
};

void WriteSource(const std::string& dir, const Article& a) {
  WriteBytes(dir + "/" + a.number + ".txt",
             intake::FormatSource(a.number, a.title, "Example Writer", "2.1", "Linux", a.body));
}

// A body of `lines` lines that names its article, so a body read at the
// wrong place shows.
std::string Body(const std::string& number, int lines) {
  std::string body;
  for (int i = 0; i < lines; ++i) {
    body += "Article " + number + " line " + std::to_string(i) + ": the spooler stops.\n";
  }
  return body;
}

// The collection as a reader sees it: every article's fields and body, one
// line each, START and LENGTH left out (an add puts bodies elsewhere than a
// build). Empty when it does not open.
std::string Contents(const std::string& dir) {
  std::string all;
  for (const StoredArticle& a : ReadCollection(dir)) {
    const store::ArticleRecord& r = a.record;
    all += base::Trim(store::Text(r.NUM)) + "|" + base::Trim(store::Text(r.TITLE)) + "|" +
           base::Trim(store::Text(r.PRODUCT)) + "|" + a.body + "\n";
  }
  return all;
}

// The same, with no test failure when the collection does not open.
std::string ContentsOrError(const std::string& dir) {
  store::Collection collection;
  const base::Status opened = store::OpenCollection(dir, collection);
  if (!opened.ok()) return "open failed: " + opened.Message();
  return Contents(dir);
}

void CopyCollection(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  for (const char* name : {"torvdb.mdb", "torvdb.dat"}) {
    fs::copy_file(from + "/" + name, to + "/" + name, fs::copy_options::overwrite_existing);
  }
}

class UpdateTest : public ::testing::Test {
 protected:
  std::string Sources(const std::string& name) { return dir_.File(name); }
  std::string Collection(const std::string& name) { return dir_.File(name); }

  // Builds `articles` from source files into the collection `name`.
  void Build(const std::string& name, const std::vector<Article>& articles) {
    const std::string sources = Sources(name + "-src");
    fs::remove_all(sources);
    for (const Article& a : articles) WriteSource(sources, a);
    const auto run = RunTool({"build", "-C", Collection(name), sources});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  TempDir dir_;
};

const std::vector<Article> kFirst = {
    {"1", "Printer stops after the first page", Body("1", 3)},
    {"42", "Chart colours are wrong", Body("42", 5)},
    {"300", "Setup asks for a disk", Body("300", 2)},
};

TEST_F(UpdateTest, AddReplaceRemoveAndCompactAgreeWithARebuild) {
  Build("c", kFirst);
  const std::string c = Collection("c");
  // New articles, one of them in between the others, and a new version of 42
  // written as 042 (the same number).
  const std::string more = Sources("more");
  WriteSource(more, {"7", "Modem hangs up", Body("7", 4)});
  WriteSource(more, {"5000", "Spooler files grow", Body("5000", 1)});
  WriteSource(more, {"042", "Chart colours are wrong in print", Body("042", 2)});
  auto run = RunTool({"add", "-C", c, more});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "added to " + c + ": 2 new articles, 1 replaced, " +
                         std::to_string(Body("7", 4).size() + Body("5000", 1).size() +
                                        Body("042", 2).size()) +
                         " bytes of text\n");
  run = RunTool({"remove", "-C", c, "300", "0300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "removed from " + c +
                         ": 1 article (the text stays in torvdb.dat until torvdb compact)\n");

  const std::vector<Article> final_articles = {
      {"1", kFirst[0].title, kFirst[0].body},
      {"7", "Modem hangs up", Body("7", 4)},
      {"042", "Chart colours are wrong in print", Body("042", 2)},
      {"5000", "Spooler files grow", Body("5000", 1)},
  };
  Build("fresh", final_articles);
  const std::string fresh = Collection("fresh");
  EXPECT_EQ(Contents(c), Contents(fresh));

  // The searches and check say the same of both.
  const std::vector<std::vector<std::string>> queries = {
      {"search", "--title", "CHART"},     {"search", "--title", "E"},
      {"search", "--content", "LINE 1"},  {"search", "--content", "ARTICLE 300"},
      {"search", "--content", "SPOOLER"},
  };
  for (std::vector<std::string> query : queries) {
    query.push_back(c);
    const auto changed = RunTool(query);
    query.back() = fresh;
    const auto rebuilt = RunTool(query);
    EXPECT_EQ(changed.out, rebuilt.out) << query[2];
    EXPECT_EQ(changed.status, rebuilt.status) << query[2];
  }
  const auto checked = RunTool({"check", c});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("4 records"), std::string::npos) << checked.out;

  // Compact drops the old bodies: then even the files' text is the rebuild's.
  const int64_t before = static_cast<int64_t>(fs::file_size(c + "/torvdb.dat"));
  run = RunTool({"compact", c});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_LT(static_cast<int64_t>(fs::file_size(c + "/torvdb.dat")), before);
  EXPECT_EQ(ReadBytes(c + "/torvdb.dat"), ReadBytes(fresh + "/torvdb.dat"));
  const std::vector<StoredArticle> compacted = ReadCollection(c);
  const std::vector<StoredArticle> rebuilt = ReadCollection(fresh);
  ASSERT_EQ(compacted.size(), rebuilt.size());
  for (std::size_t i = 0; i < compacted.size(); ++i) {
    EXPECT_EQ(compacted[i].record, rebuilt[i].record) << i;
  }
  EXPECT_TRUE(OnlyCollectionFiles(c));
  EXPECT_EQ(RunTool({"check", c}).status, 0);
}

TEST_F(UpdateTest, AddReadsEveryFormatAsBuildDoes) {
  Build("c", kFirst);
  const std::string c = Collection("c");
  const std::string more = Sources("formats");
  WriteBytes(more + "/201.md",
             "---\nnumber: 201\ntitle: \"Druckerausgabe stoppt \u2013 M\u00fcller\"\nproduct: P\n"
             "version: \"2.1\"\nos: Linux\n---\n\nThe body is **Markdown**.\r\n");
  WriteBytes(more + "/KB000103.html",
             "<html><head><title>Meta fields</title><meta name=\"product\" content=\"Mail\">"
             "<meta name=\"version\" content=\"1\"><meta name=\"os\" content=\"DOS\"></head>"
             "<body><p>A paragraph &amp; an entity.</p></body></html>");
  const auto added = RunTool({"add", "-C", c, "--number-from-name", more});
  ASSERT_EQ(added.status, 0) << added.err;
  // The same sources built beside the old ones give the same articles.
  const std::string all = Sources("all");
  fs::copy(Sources("c-src"), all);
  fs::copy(more, all);
  const auto built = RunTool({"build", "-C", Collection("fresh"), "--number-from-name", all});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(Contents(c), Contents(Collection("fresh")));
  EXPECT_NE(Contents(c).find("A paragraph & an entity."), std::string::npos) << Contents(c);
  // A format the tool does not know is a bad command line, and changes nothing.
  EXPECT_EQ(RunTool({"add", "-C", c, "--input-format", "pdf", more}).status, 2);
}

TEST_F(UpdateTest, RefusedChangesChangeNothing) {
  Build("c", kFirst);
  const std::string c = Collection("c");
  const std::string before = ReadBytes(c + "/torvdb.dat");
  const std::string contents = Contents(c);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::string bad = Sources("bad");
  WriteBytes(bad + "/x.txt", "Number: 9\nTitle: no other headers\n\nbody\n");
  const Case cases[] = {
      {{"remove", "-C", c, "42", "43"}, 1, "no article Q43"},
      {{"remove", "-C", c, "4x2"}, 2, "not an article number"},
      {{"add", "-C", c, bad}, 1, "nothing was changed"},
      {{"add", "-C", Collection("none"), Sources("c-src")}, 1, "No article collection here"},
  };
  for (const Case& test : cases) {
    const auto run = RunTool(test.args);
    EXPECT_EQ(run.status, test.status) << test.args[0] << " " << run.err;
    EXPECT_NE(run.err.find(test.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadBytes(c + "/torvdb.dat"), before);
  EXPECT_EQ(Contents(c), contents);
  EXPECT_FALSE(fs::exists(Collection("none") + "/torvdb.mdb"));
}

TEST_F(UpdateTest, AKillAtAnyStepOfAChangeLeavesTheOldOrTheNewCollection) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  Build("old", kFirst);
  const std::string old_dir = Collection("old");
  const std::string more = Sources("more");
  WriteSource(more, {"7", "Modem hangs up", Body("7", 40)});
  WriteSource(more, {"42", "Chart colours, new version", Body("42", 30)});
  const std::string rebuilt_sources = Sources("rebuilt");
  for (const Article& a : kFirst) WriteSource(rebuilt_sources, a);
  WriteSource(rebuilt_sources, {"7", "Modem hangs up", Body("7", 40)});
  WriteSource(rebuilt_sources, {"42", "Chart colours, new version", Body("42", 30)});

  // Each change from the same old collection, with the new one it makes.
  struct Change {
    std::string name;
    std::vector<std::string> args;  // "DIR" stands for the collection
  };
  const Change changes[] = {
      {"add", {"add", "-C", "DIR", more}},
      {"remove", {"remove", "-C", "DIR", "42", "1"}},
      {"compact", {"compact", "DIR"}},
      {"build", {"build", "-C", "DIR", rebuilt_sources}},
  };
  const std::string old_contents = Contents(old_dir);
  int trials = 0;
  for (const Change& change : changes) {
    const auto args_for = [&](const std::string& dir) {
      std::vector<std::string> args = change.args;
      for (std::string& a : args) {
        if (a == "DIR") a = dir;
      }
      return args;
    };
    // The compact starts from a collection with an old body to drop.
    const std::string start = Collection(change.name + "-start");
    CopyCollection(old_dir, start);
    if (change.name == "compact") {
      ASSERT_EQ(RunTool({"add", "-C", start, more}).status, 0);
    }
    const std::string start_contents = Contents(start);
    const std::string done = Collection(change.name + "-done");
    CopyCollection(start, done);
    const auto made = RunTool(args_for(done));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string new_contents = Contents(done);
    if (change.name != "compact") {
      ASSERT_NE(new_contents, start_contents);
    }
    // A content search for words only the new bodies hold: bytes a killed
    // change appended are credited to no article.
    const auto search_in = [](const std::string& dir) {
      return RunTool({"search", "--content", "ARTICLE 7 LINE", dir}).out;
    };
    const std::string start_hits = search_in(start);
    const std::string new_hits = search_in(done);

    const std::string counted = Collection(change.name + "-counted");
    CopyCollection(start, counted);
    const std::map<std::string, int> calls = CountCalls(args_for(counted), dir_.File("log"));
    ASSERT_FALSE(calls.empty()) << change.name;
    for (const auto& [syscall, count] : calls) {
      // Every rename, link and unlink, and a spread of the writes.
      const int step = (syscall == "write" || syscall == "pwrite64") ? std::max(1, count / 6) : 1;
      for (int nth = 1; nth <= count; nth += step) {
        SCOPED_TRACE(change.name + " killed at " + syscall + " #" + std::to_string(nth));
        const std::string trial = Collection("trial");
        fs::remove_all(trial);
        CopyCollection(start, trial);
        RunKilledAt(syscall, nth, args_for(trial));
        ++trials;
        const std::string seen = ContentsOrError(trial);
        EXPECT_TRUE(seen == start_contents || seen == new_contents) << seen;
        EXPECT_EQ(search_in(trial), seen == new_contents ? new_hits : start_hits);
        EXPECT_EQ(RunTool({"check", trial}).status, 0);
        // The next change completes or drops what the killed one left (a
        // swap past its commit point goes forward), and never goes back.
        const auto again = RunTool({"compact", trial});
        EXPECT_EQ(again.status, 0) << again.err;
        const std::string after = Contents(trial);
        EXPECT_TRUE(after == new_contents || (after == start_contents && seen == start_contents));
        EXPECT_EQ(RunTool({"check", trial}).status, 0);
        EXPECT_TRUE(OnlyCollectionFiles(trial)) << ::testing::PrintToString(Entries(trial));
      }
    }
  }
  RecordProperty("trials", trials);
  EXPECT_GE(trials, 40);
}

TEST_F(UpdateTest, ABuildHeldBetweenItsRenamesLeavesTheOldCollectionUntilTheNextChange) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  Build("c", kFirst);
  const std::string c = Collection("c");
  const std::string old_contents = Contents(c);
  const std::string sources = Sources("new");
  WriteSource(sources, {"9", "Only article of the new collection", Body("9", 7)});
  // The renames of a swap: the text to its staging name, the table into
  // place, the text into place. Killed at the third: new table, old text.
  RunKilledAt("rename", 3, {"build", "-C", c, sources});
  EXPECT_TRUE(fs::exists(c + "/.torvdb.dat.new"));
  EXPECT_EQ(ContentsOrError(c), old_contents);
  const auto checked = RunTool({"check", c});
  EXPECT_EQ(checked.status, 0) << checked.err;
  const auto shown = RunTool({"show", "42", c});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("Article 42 line 0"), std::string::npos) << shown.out;
  // A reader left open meanwhile keeps reading the old collection whole.
  store::Collection reader;
  ASSERT_TRUE(store::OpenCollection(c, reader).ok());

  const auto compacted = RunTool({"compact", c});
  ASSERT_EQ(compacted.status, 0) << compacted.err;
  EXPECT_EQ(Contents(c),
            "9|Only article of the new collection|Example Writer|" + Body("9", 7) + "\n");
  EXPECT_TRUE(OnlyCollectionFiles(c)) << ::testing::PrintToString(Entries(c));
  int count = 0;
  ASSERT_TRUE(store::WalkIndex(*reader.table, store::kNumIdx, [&](const store::ArticleRecord&) {
                ++count;
                return base::Status::Ok();
              }).ok());
  EXPECT_EQ(count, 3);
}

TEST_F(UpdateTest, ReadersBesideRunningAddsSeeOneStateOrTheNext) {
  Build("c", kFirst);
  const std::string c = Collection("c");
  // The states the collection passes through, one added article at a time.
  constexpr int kAdds = 12;
  std::vector<std::string> states = {Contents(c)};
  {
    const std::string replay = Collection("replay");
    CopyCollection(c, replay);
    for (int i = 1; i <= kAdds; ++i) {
      const std::string one = Sources("one" + std::to_string(i));
      WriteSource(one, {std::to_string(1000 + i), "Added " + std::to_string(i), Body("x", i)});
      ASSERT_EQ(RunTool({"add", "-C", replay, one}).status, 0);
      states.push_back(Contents(replay));
    }
  }
  // A reader open all along, as Pelmora would be; in a process of its own,
  // as LMDB wants one environment of a file per process.
  int ready[2];
  int go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    store::Collection before;
    if (!store::OpenCollection(c, before).ok()) _exit(2);
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
    std::string seen;
    const base::Status walked =
        store::WalkIndex(*before.table, store::kNumIdx, [&](const store::ArticleRecord& r) {
          std::string body(static_cast<std::size_t>(r.LENGTH), '\0');
          RETURN_IF_ERROR(before.text->Read(r.START, body));
          seen += base::Trim(store::Text(r.NUM)) + "|" + body;
          return base::Status::Ok();
        });
    const bool same = walked.ok() && seen == "1|" + kFirst[0].body + "42|" + kFirst[1].body +
                                                 "300|" + kFirst[2].body;
    _exit(same ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  const pid_t writer = fork();
  if (writer == 0) {
    for (int i = 1; i <= kAdds; ++i) {
      const auto run = RunTool({"add", "-C", c, Sources("one" + std::to_string(i))});
      if (run.status != 0) _exit(1);
    }
    _exit(0);
  }
  std::size_t last = 0;
  for (bool writing = true; writing;) {
    int wait_status = 0;
    writing = waitpid(writer, &wait_status, WNOHANG) == 0;
    if (!writing) {
      ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    }
    const std::string seen = ContentsOrError(c);
    const auto at = std::find(states.begin(), states.end(), seen);
    ASSERT_NE(at, states.end()) << "a state no change made:\n" << seen;
    const std::size_t index = static_cast<std::size_t>(at - states.begin());
    EXPECT_GE(index, last) << "went back";
    last = index;
  }
  EXPECT_EQ(last, states.size() - 1);
  // The reader opened before keeps its state, bodies included.
  ASSERT_EQ(write(go[1], &byte, 1), 1);
  int reader_status = 0;
  ASSERT_EQ(waitpid(reader, &reader_status, 0), reader);
  EXPECT_TRUE(WIFEXITED(reader_status) && WEXITSTATUS(reader_status) == 0) << reader_status;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(UpdateTest, TemporaryFilesOfAnInterruptedBuildGoWithTheNextBuild) {
  Build("c", kFirst);
  const std::string c = Collection("c");
  const std::vector<std::string> abandoned = {".torvdb.dat.tmp-a1B2c3", ".torvdb.mdb.tmp-Zz9yY8",
                                              ".torvdb.mdb.tmp-Zz9yY8-lock"};
  const std::vector<std::string> kept = {".torvdb.dat.tmp-abc", "x.torvdb.dat.tmp-abcdef",
                                         ".torvdb.dat.tmp-abcdefg", "notes.txt"};
  for (const std::string& name : abandoned) WriteBytes(c + "/" + name, "left over");
  for (const std::string& name : kept) WriteBytes(c + "/" + name, "not ours");
  // One that a running build holds.
  const std::string held = c + "/.torvdb.dat.tmp-HeLd00";
  WriteBytes(held, "in use");
  const int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  const auto run = RunTool({"build", "-C", c, Sources("c-src")});
  ASSERT_EQ(run.status, 0) << run.err;
  close(fd);
  std::set<std::string> expected = {"torvdb.dat", "torvdb.mdb", ".torvdb.dat.tmp-HeLd00"};
  expected.insert(kept.begin(), kept.end());
  std::set<std::string> entries = Entries(c);
  entries.erase("torvdb.mdb-lock");
  EXPECT_EQ(entries, expected);
}

TEST_F(UpdateTest, ABuildOntoAFullFileSystemSaysDiskFull) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mount_point = dir_.File("small");
  fs::create_directories(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};

  // Bodies that fill the disk, and records whose table does (the engine's
  // short write, which it reports as an I/O error).
  const std::string big = Sources("big");
  for (int i = 1; i <= 3; ++i) {
    WriteSource(big, {std::to_string(i), "Large article", std::string(1 << 20, 'x')});
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string file;  // the file whose write met the full disk
  };
  const Case cases[] = {
      {{"build", "-C", mount_point + "/text", big}, mount_point + "/text", ".torvdb.dat.tmp-"},
      {{"sample", "--articles", "8000", "--text-size", "64K", "-C", mount_point + "/table"},
       mount_point + "/table",
       ".torvdb.mdb.tmp-"},
  };
  for (const Case& test : cases) {
    const auto run = RunTool(test.args);
    EXPECT_EQ(run.status, 1) << test.args[0];
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << test.args[0] << ": " << run.err;
    EXPECT_NE(run.err.find(test.file), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("I/O error"), std::string::npos) << run.err;
    // The failed build leaves nothing behind.
    EXPECT_TRUE(OnlyCollectionFiles(test.out)) << ::testing::PrintToString(Entries(test.out));
  }
}

// `torvdb add 42` and `remove 42` find the article in whichever form its
// number was stored, and the other way round: the stored form and the
// command's form are both the number.
TEST_F(UpdateTest, EveryStoredFormOfANumberIsTheNumberToAddAndRemove) {
  struct Case {
    std::string stored;
    std::string named;
  };
  const Case cases[] = {
      {"42", "42"},     {"042", "42"},    {"0042", "42"},  {"00042", "42"},
      {"000042", "42"}, {"42", "000042"}, {"0042", "042"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stored + " named " + test.named);
    const std::vector<Article> stored = {{"1", "One", Body("1", 1)},
                                         {test.stored, "Stored", Body("42", 1)}};
    Build("add", stored);
    const std::string more = Sources("more-" + test.stored + "-" + test.named);
    WriteSource(more, {test.named, "Named", Body("named", 1)});
    auto run = RunTool({"add", "-C", Collection("add"), more});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": 0 new articles, 1 replaced"), std::string::npos) << run.out;
    EXPECT_EQ(Contents(Collection("add")), "1|One|Example Writer|" + Body("1", 1) + "\n" +
                                               test.named + "|Named|Example Writer|" +
                                               Body("named", 1) + "\n");

    Build("remove", stored);
    run = RunTool({"remove", "-C", Collection("remove"), test.named});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Contents(Collection("remove")), "1|One|Example Writer|" + Body("1", 1) + "\n");
  }
}

// The syncs a change needs, as the system calls show them: the text before
// the table that points into it; the engine's one sync of a table after its
// last write, before the table is put in place (a build's rename) or relied
// on (an add's end); the directory after its renames. Without any of them a
// crash after the command said it was done could lose the change.
TEST_F(UpdateTest, EachFileIsSyncedAfterItsLastWriteBeforeAnythingReliesOnIt) {
  if (!CanTrace()) GTEST_SKIP() << "strace cannot trace here";
  const std::string log = dir_.File("trace.log");
  const auto trace = [&](const std::vector<std::string>& args) {
    std::string command = kUntraceable + "strace -f -y -qq -o '" + log +
                          "' -e trace=openat,write,writev,pwrite64,pwritev,fsync,fdatasync,"
                          "rename,renameat,renameat2 '" +
                          torvdb_testing::ToolPath() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    std::vector<std::string> lines;
    std::istringstream in(ReadBytes(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  // The call a line of the log names, after the process id.
  const auto call_of = [](const std::string& line) {
    const std::size_t start = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(');
    return start < paren && paren != std::string::npos ? line.substr(start, paren - start)
                                                       : std::string();
  };
  // The descriptor a call wrote through ("8</path>"), as strace -y names it.
  const auto descriptor_of = [](const std::string& line) {
    const std::size_t open = line.find('(');
    const std::size_t close = line.find('>', open);
    return open == std::string::npos || close == std::string::npos
               ? std::string()
               : line.substr(open + 1, close - open);
  };
  // Whether the descriptor a write at line `at` went through was opened for
  // synchronous writes (O_DSYNC, O_SYNC): such a write is on the disk when
  // it returns, as LMDB's meta page writes of a change are.
  const auto written_synchronously = [&](const std::vector<std::string>& lines, std::size_t at) {
    const std::string descriptor = descriptor_of(lines[at]);
    for (std::size_t i = at; i-- > 0;) {
      if (call_of(lines[i]) != "openat") continue;
      if (!lines[i].ends_with("= " + descriptor)) continue;
      return lines[i].find("O_DSYNC") != std::string::npos ||
             lines[i].find("O_SYNC") != std::string::npos;
    }
    return false;
  };
  // Where the last write to `file` (its path as strace names the fd) is,
  // and whether it is synced before line `before`: by a sync of the file
  // after it, or by its descriptor's own synchronous writes.
  const auto synced_after_last_write = [&](const std::vector<std::string>& lines,
                                           const std::string& file, std::size_t before) {
    const std::string fd_path = "</" + file + ">";
    std::size_t last_write = lines.size();
    for (std::size_t i = 0; i < before; ++i) {
      const std::string call = call_of(lines[i]);
      if (lines[i].find(fd_path) == std::string::npos) continue;
      if (call.find("write") != std::string::npos) last_write = i;
    }
    if (last_write == lines.size()) return false;
    if (written_synchronously(lines, last_write)) {
      // The pages written before it through other descriptors still need
      // their sync before the meta page names them.
      for (std::size_t i = last_write; i-- > 0;) {
        const std::string call = call_of(lines[i]);
        if (lines[i].find(fd_path) == std::string::npos) continue;
        if (call == "fsync" || call == "fdatasync") return true;
        if (call.find("write") != std::string::npos && !written_synchronously(lines, i)) {
          return false;
        }
      }
      return true;
    }
    for (std::size_t i = last_write + 1; i < before; ++i) {
      const std::string call = call_of(lines[i]);
      if ((call == "fsync" || call == "fdatasync") && lines[i].find(fd_path) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // The first line at or past `from` of `call` (a prefix) that holds `text`.
  const auto find = [&](const std::vector<std::string>& lines, std::string_view call,
                        std::string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (call_of(lines[i]).starts_with(call) && lines[i].find(text) != std::string::npos) return i;
    }
    return lines.size();
  };
  const std::string c = fs::canonical(dir_.path()).string() + "/c";
  Build("c", kFirst);
  const std::string sources = Sources("c-src");
  const std::vector<std::string> built = trace({"build", "-C", c, sources});
  const std::string all = ReadBytes(log);
  // The text and the table, each synced after its last write and before it
  // is renamed; the directory synced after the last rename.
  for (const std::string prefix : {".torvdb.dat.tmp-", ".torvdb.mdb.tmp-"}) {
    const std::size_t rename = find(built, "rename", "/" + prefix);
    ASSERT_LT(rename, built.size()) << prefix << "\n" << all;
    const std::size_t at = built[rename].find(prefix);
    const std::string temp = built[rename].substr(at, prefix.size() + 6);
    EXPECT_TRUE(synced_after_last_write(built, c.substr(1) + "/" + temp, rename)) << temp << "\n"
                                                                                  << all;
  }
  std::size_t last_rename = 0;
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (call_of(built[i]).starts_with("rename")) last_rename = i;
  }
  EXPECT_LT(find(built, "fsync", "<" + c + ">", last_rename), built.size()) << all;

  // An add: the bodies synced before the table is written, and the table
  // synced after its last write.
  const std::string more = Sources("more");
  WriteSource(more, {"7", "Modem hangs up", Body("7", 4)});
  const std::vector<std::string> added = trace({"add", "-C", c, more});
  std::size_t table_written = added.size();
  for (std::size_t i = added.size(); i-- > 0;) {
    const bool write = call_of(added[i]).find("write") != std::string::npos;
    if (write && added[i].find("/torvdb.mdb>") != std::string::npos) table_written = i;
  }
  EXPECT_LT(table_written, added.size()) << ReadBytes(log);
  EXPECT_TRUE(synced_after_last_write(added, c.substr(1) + "/torvdb.dat", table_written))
      << ReadBytes(log);
  EXPECT_TRUE(synced_after_last_write(added, c.substr(1) + "/torvdb.mdb", added.size()))
      << ReadBytes(log);
  EXPECT_NE(Contents(c).find("Modem hangs up"), std::string::npos);
}

// A full disk, at 0 bytes free (the plan's spool beside the collection
// meets it) and with room for the spool but not for the text: an add says
// "Disk full" and leaves the collection and its text as they were, with
// nothing appended to torvdb.dat.
TEST_F(UpdateTest, AnAddOntoAFullFileSystemSaysDiskFullAndLeavesTheText) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const std::string mount_point = dir_.File("small");
  fs::create_directories(mount_point);
  if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point};
  const std::string c = mount_point + "/c";
  const std::string sources = Sources("small-src");
  for (const Article& a : kFirst) WriteSource(sources, a);
  ASSERT_EQ(RunTool({"build", "-C", c, sources}).status, 0);
  const std::string more = Sources("more");
  WriteSource(more, {"7", "Modem hangs up", std::string(6000, 'x') + "\n"});
  const std::string text_before = ReadBytes(c + "/torvdb.dat");
  const std::string contents = Contents(c);
  // Fill the disk to the last page.
  const std::string filler = mount_point + "/filler";
  {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
  }
  const uintmax_t full = fs::file_size(filler) / 4096 * 4096;
  struct Case {
    uintmax_t room;
    std::string names;  // the file the message names
  };
  const Case cases[] = {{0, c}, {8 << 10, c + "/torvdb.dat"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.room);
    fs::resize_file(filler, full - test.room);
    const auto run = RunTool({"add", "-C", c, more});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("Disk full"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(test.names + ": no space left"), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(c + "/torvdb.dat"), text_before);
    EXPECT_EQ(Contents(c), contents);
    EXPECT_TRUE(OnlyCollectionFiles(c)) << ::testing::PrintToString(Entries(c));
  }
}

}  // namespace
}  // namespace torvdb
