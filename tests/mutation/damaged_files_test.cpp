// Damaged torvdb.mdb files that once crashed a reader, read in-process
// through the real engine the ways the program reads a table. Each must
// fail with the damage code and words naming the file, and from then on
// every call of the table fails with the same code and words.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/engine.h"
#include "store/isam_library.h"
#include "store/record.h"
#include "support/collection_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Walks the table in stored order, then along each index with retrieves,
// until something fails; the first failure, or Ok.
base::Status WalkEverything(store::Engine& table) {
  store::ArticleRecord record{};
  for (const std::string_view index :
       {std::string_view(), store::kNumIdx, store::kStartIdx, store::kProductIdx}) {
    if (!index.empty()) RETURN_IF_ERROR(table.SelectIndex(index));
    RETURN_IF_ERROR(table.MoveFirst());
    for (;;) {
      bool at_end = false;
      RETURN_IF_ERROR(table.EndOfTable(at_end));
      if (at_end) break;
      RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
      RETURN_IF_ERROR(table.MoveNext());
    }
  }
  RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
  return table.SeekEqual("     1");
}

struct Case {
  const char* file;
  bool fails_at_open;
  const char* words;  // part of what the failure says
  bool waits_for_the_watchdog = false;
};

// Mutation-run finds on `torvdb sample --articles 40 --seed 1`.
constexpr Case kCases[] = {
    // A page filled with 0xFF: LMDB reads past the end of the file (SIGBUS).
    {"read-past-the-end-at-open.mdb", true, "past the end of the file"},
    // Flipped bytes give a node the flag of a record with duplicates: LMDB
    // writes through a cursor this database never has (SIGSEGV in LMDB).
    {"lmdb-astray-in-the-records.mdb", false, "led LMDB astray"},
    {"lmdb-astray-in-productidx.mdb", false, "led LMDB astray"},
    // A leaf whose free-space bound lies inside its header: LMDB asserts.
    {"lmdb-assertion-in-the-records.mdb", false, "Assertion"},
    // A fuzzer find: the main database's root page has flags no page has and
    // a free-space bound of 0, and LMDB's binary search over it never ends.
    {"lmdb-loop-at-open.mdb", true, "went round in a loop", true},
};

TEST(DamagedFilesTest, EachFailsWithTheDamageAndStaysFailed) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    testing_support::TempDir dir;
    const std::string mdb = dir.File("torvdb.mdb");
    fs::copy_file(fs::path(PELMORA_DAMAGED_CASES) / c.file, mdb);
    const std::string before = ReadBytes(mdb);
    auto table = store::MakeLoadedEngine();
    const base::Status opened = store::OpenArticleTable(*table, dir.path());
    base::Status failed = opened;
    if (opened.ok()) {
      EXPECT_FALSE(c.fails_at_open) << "the open did not see the damage";
      failed = WalkEverything(*table);
    } else {
      EXPECT_TRUE(c.fails_at_open) << opened;
    }
    EXPECT_EQ(failed.code(), base::kCollectionDamaged) << failed;
    EXPECT_NE(failed.detail().find(mdb), std::string::npos) << failed;
    EXPECT_NE(failed.detail().find(c.words), std::string::npos) << failed;
    // Closed for good: the same failure from every call after.
    const base::Status again = table->MoveFirst();
    EXPECT_EQ(again.code(), base::kCollectionDamaged) << again;
    EXPECT_EQ(again.detail(), failed.detail());
    bool at_end = false;
    EXPECT_EQ(table->EndOfTable(at_end).code(), base::kCollectionDamaged);
    EXPECT_EQ(table->SelectIndex(store::kProductIdx).code(), base::kCollectionDamaged);
    table.reset();
    EXPECT_TRUE(ReadBytes(mdb) == before) << "the reader changed the file";
  }
}

// Writers on the same files, and on two that pass every reader's walk but
// send LMDB astray inside a delete's rebalancing (a flipped bit in a page
// header, which the walk before a change now reads too): open, delete,
// insert and commit through the engine's writer either refuse with the
// damage or stop at it, never by a signal, and the file keeps every byte.
TEST(DamagedFilesTest, WritersRefuseOrStopAtTheDamageWithoutChangingAByte) {
  struct WriterCase {
    const char* file;
    bool refused_at_open;
  };
  std::vector<WriterCase> cases = {{"writer-astray-in-a-delete.mdb", false},
                                   {"writer-double-free-after-a-delete.mdb", false}};
  for (const Case& c : kCases) cases.push_back({c.file, true});
  const TorvIsamApi* api = nullptr;
  ASSERT_TRUE(store::internal::LoadIsam({}, api).ok());
  const std::vector<uint8_t> d = store::ArticleDescription();
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.file);
    testing_support::TempDir dir;
    const std::string mdb = dir.File("torvdb.mdb");
    fs::copy_file(fs::path(PELMORA_DAMAGED_CASES) / c.file, mdb);
    const std::string before = ReadBytes(mdb);
    TorvIsamWriter* w = nullptr;
    int code = api->open_database(mdb.c_str(), "PLIXIndex", d.data(), d.size(), &w);
    // What a reader meets is refused at the open; the others at the open
    // or at the first change that meets them.
    if (c.refused_at_open) {
      EXPECT_NE(code, 0);
    }
    if (code == 0) {
      const store::ArticleRecord r = store::MakeRecord("990001", "New", "P", "V", "O", 1, 0);
      uint64_t deleted = 0;
      code = api->delete_equal(w, "NumIdx", "268545", 6, &deleted);
      if (code == 0) code = api->insert(w, &r, sizeof r);
      // Once broken, the writer refuses everything with the same code.
      if (code != 0) {
        EXPECT_EQ(api->bind_text(w, 1, 2), code);
      }
      if (code == 0) {
        code = api->commit(w);
      } else {
        api->abort(w);
      }
    }
    EXPECT_EQ(code, base::kCollectionDamaged) << api->last_error();
    EXPECT_NE(std::string(api->last_error()).find(mdb), std::string::npos) << api->last_error();
    EXPECT_TRUE(ReadBytes(mdb) == before) << "the writer changed the file";
  }
}

// torvdb beside this test program, run with `args` (each quoted for the
// shell); its exit status, what it wrote to stderr in `err` and, when
// asked, to stdout in `out`.
int RunTorvdb(const std::vector<std::string>& args, const std::string& err_path, std::string& err,
              std::string* out = nullptr) {
  std::error_code ignored;
  std::string command =
      "'" + fs::read_symlink("/proc/self/exe", ignored).parent_path().string() + "/torvdb'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " >'" + err_path + ".out' 2>'" + err_path + "'";
  const int status = std::system(command.c_str());
  err = ReadBytes(err_path);
  if (out != nullptr) *out = ReadBytes(err_path + ".out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whole collections (NAME.mdb beside NAME.dat) that every reader opens but
// `torvdb check` refuses: a writer would carry the damage on (an add, a
// remove, a sync) or launder it into a collection check passes (compact,
// which once rebuilt from the damaged index); a build would take the
// numbers of a Sources table it cannot trust. Each writer refuses, names
// the damage and the repair, and leaves both files as they were.
TEST(DamagedFilesTest, EveryWriterRefusesACollectionCheckRefuses) {
  struct WholeCase {
    const char* name;
    const char* problem;   // what check and the writers name
    const char* lost;      // what compact --salvage says it left out
    const char* articles;  // what the salvaged collection holds
  };
  const WholeCase cases[] = {
      // A '!' over the blank after a title in one copy of the record.
      {"check-refuses-a-changed-title", "ProductIdx and NumIdx hold different records",
       "left out: Q913289: the table and its indexes hold different versions of it",
       ": 42 records"},
      // One source's remembered number changed to another's (4 bytes).
      {"check-refuses-a-source-number-held-twice", "gives number 4 to two sources",
       "left out: the remembered source \"G/a2.txt\": number 4 is held by another source too",
       ": 10 records"},
  };
  testing_support::TempDir dir;
  const std::string sources = dir.File("sources");
  fs::create_directories(sources);
  {
    std::ofstream out(sources + "/KB990001.md");
    out << "---\nnumber: 990001\ntitle: Printer stops after a damaged page\nproduct: Writer\n"
           "version: 1.0\nos: Linux\n---\nThe printer stops.\n";
  }
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mdb =
        ReadBytes(fs::path(PELMORA_DAMAGED_CASES) / (std::string(c.name) + ".mdb"));
    const std::string dat =
        ReadBytes(fs::path(PELMORA_DAMAGED_CASES) / (std::string(c.name) + ".dat"));
    ASSERT_FALSE(mdb.empty());
    const std::string collection = dir.File("c");
    const auto fresh = [&] {
      fs::remove_all(collection);
      fs::create_directories(collection);
      std::ofstream(collection + "/torvdb.mdb", std::ios::binary) << mdb;
      std::ofstream(collection + "/torvdb.dat", std::ios::binary) << dat;
    };
    fresh();
    std::string err;
    EXPECT_EQ(RunTorvdb({"check", collection}, dir.File("err"), err), 1);
    EXPECT_NE(err.find(c.problem), std::string::npos) << err;
    const std::vector<std::vector<std::string>> writers = {
        {"add", "--out", collection, sources + "/KB990001.md"},
        {"remove", "--out", collection, "1"},
        {"sync", "--out", collection, sources},
        {"compact", collection},
        {"build", "--out", collection, sources},
    };
    for (const std::vector<std::string>& writer : writers) {
      SCOPED_TRACE(writer[0]);
      fresh();
      EXPECT_EQ(RunTorvdb(writer, dir.File("err"), err), 1) << err;
      EXPECT_NE(err.find("Collection damaged"), std::string::npos) << err;
      EXPECT_NE(err.find(c.problem), std::string::npos) << err;
      EXPECT_NE(err.find("torvdb compact --salvage " + collection), std::string::npos) << err;
      EXPECT_NE(err.find("was left as it was"), std::string::npos) << err;
      EXPECT_TRUE(ReadBytes(collection + "/torvdb.mdb") == mdb) << "the writer changed the table";
      EXPECT_TRUE(ReadBytes(collection + "/torvdb.dat") == dat) << "the writer changed the text";
    }
    // The repair: what holds together, and the list of what does not.
    fresh();
    EXPECT_EQ(RunTorvdb({"compact", "--salvage", collection}, dir.File("err"), err), 0) << err;
    EXPECT_NE(err.find(c.lost), std::string::npos) << err;
    std::string out;
    EXPECT_EQ(RunTorvdb({"check", collection}, dir.File("err"), err, &out), 0) << err;
    EXPECT_NE(out.find(c.articles), std::string::npos) << out;
  }
}

// One reader thread per table, all meeting their damage at once: each
// thread's jump point is its own.
TEST(DamagedFilesTest, ThreadsEachMeetTheirOwnDamage) {
  testing_support::TempDir dir;
  std::vector<std::string> dirs;
  for (int copy = 0; copy < 2; ++copy) {
    for (const Case& c : kCases) {
      if (c.waits_for_the_watchdog) continue;
      const std::string d = dir.File(std::to_string(dirs.size()));
      fs::create_directory(d);
      fs::copy_file(fs::path(PELMORA_DAMAGED_CASES) / c.file, d + "/torvdb.mdb");
      dirs.push_back(d);
    }
  }
  std::vector<int> codes(dirs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < dirs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto table = store::MakeLoadedEngine();
        base::Status status = store::OpenArticleTable(*table, dirs[i]);
        if (status.ok()) status = WalkEverything(*table);
        codes[i] = status.code();
        if (codes[i] != base::kCollectionDamaged) return;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < dirs.size(); ++i) EXPECT_EQ(codes[i], base::kCollectionDamaged) << dirs[i];
}

// A fault that is no damaged read goes on to the handler that was there
// before: a real bug still ends the program its own way.
void ExitWith42(int) { _exit(42); }

// Under AddressSanitizer the handler before ours is the sanitizer's, which
// reports the fault and ends the program its own way rather than by the
// signal. GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST(DamagedFilesDeathTest, OtherFaultsReachTheProgramsOwnHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct sigaction own = {};
        own.sa_handler = ExitWith42;
        sigaction(SIGSEGV, &own, nullptr);
        testing_support::TempDir dir;
        fs::copy_file(fs::path(PELMORA_DAMAGED_CASES) / kCases[1].file, dir.File("torvdb.mdb"));
        auto table = store::MakeLoadedEngine();
        (void)store::OpenArticleTable(*table, dir.path());  // installs the guard's handler
        (void)WalkEverything(*table);
        volatile uintptr_t unmapped = 16;  // not null, which UBSan would catch first
        *reinterpret_cast<volatile int*>(unmapped) = 1;
      },
      ::testing::ExitedWithCode(42), "");
  if (kUnderAddressSanitizer) return;
  EXPECT_EXIT(
      {
        testing_support::TempDir dir;
        fs::copy_file(fs::path(PELMORA_DAMAGED_CASES) / kCases[1].file, dir.File("torvdb.mdb"));
        auto table = store::MakeLoadedEngine();
        (void)store::OpenArticleTable(*table, dir.path());
        volatile uintptr_t unmapped = 16;  // not null, which UBSan would catch first
        *reinterpret_cast<volatile int*>(unmapped) = 1;
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
