#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/temporary_directory.h"
#include "support/fake_file_system.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Gives a test a directory of its own, removed with its contents afterwards. Read, Write and
// Entries work through the standard library, so a fault in the code under test cannot hide itself
// in the checks.
class FileSystemTest : public testing::Test {
 protected:
  FileSystemTest() {
    std::string pattern = fs::temp_directory_path().string() + "/pelmora-fs-test-XXXXXX";
    // mkdtemp writes the name it chose over the X's in `pattern`, so dir_ can be taken only after
    // the call. EXPECT is used because ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  ~FileSystemTest() override {
    std::error_code ignored;
    // The owner's permissions come back first, since a directory without write or search
    // permission could not be emptied. The error_code overloads keep a failed clean-up from
    // throwing out of the destructor.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A missing file reads as an empty string, just like an empty one, so a test that must tell them
  // apart checks the name as well.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Sorted because directory_iterator promises no order. Hidden names are listed too, so a
  // leftover ".out.tmp-..." makes a comparison fail.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  FileSystem& files_ = RealFileSystem();
  std::string dir_;
};

TEST_F(FileSystemTest, NewFileIsPrivateAndRefusesAnyExistingName) {
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateNew(Path("new"), file).ok());
  ASSERT_TRUE(file->Append("one ").ok());
  ASSERT_TRUE(file->Append("two").ok());
  ASSERT_TRUE(file->Finish().ok());
  EXPECT_EQ(Read(Path("new")), "one two");
  // An exact comparison with 0600: any bit for group or others fails it.
  EXPECT_EQ(fs::status(Path("new")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The object outlives its Finish but takes no more work; both calls must answer with an error,
  // not touch the closed file.
  EXPECT_EQ(file->Append("more").code(), base::kIllegalFunctionCall);
  EXPECT_EQ(file->Finish().code(), base::kIllegalFunctionCall);

  // A file, a directory, a link to a missing file: none is written through.
  Write(Path("victim"), "precious");
  fs::create_symlink(Path("victim"), Path("link"));
  fs::create_symlink(Path("nowhere"), Path("dangling"));
  fs::create_directory(Path("dir"));
  for (const char* name : {"new", "victim", "link", "dangling", "dir"}) {
    std::unique_ptr<NewFile> refused;
    EXPECT_FALSE(files_.CreateNew(Path(name), refused).ok()) << name;
    EXPECT_EQ(refused, nullptr) << name;
  }
  EXPECT_EQ(Read(Path("victim")), "precious");
  // Creating through the dangling link would have made its target, "nowhere", so its absence shows
  // that the link was not followed.
  EXPECT_FALSE(fs::exists(Path("nowhere")));
  EXPECT_EQ(files_.CreateNew(Path("missing/new"), file).code(), base::kFileNotFound);
}

TEST_F(FileSystemTest, SharedNewFileHasTheUsualPermissionsAndRefusesAnyExistingName) {
  // A fixed mask makes the expected mode certain: 0666 less 022 is 0644. The mask belongs to the
  // whole process, so it is put back before the first ASSERT, whose early return would otherwise
  // leave it changed for later tests.
  const mode_t old_mask = ::umask(022);
  std::unique_ptr<NewFile> file;
  const base::Status created = files_.CreateNewShared(Path("new"), file);
  ::umask(old_mask);
  ASSERT_TRUE(created.ok());
  ASSERT_TRUE(file->Append("shared").ok());
  ASSERT_TRUE(file->Finish().ok());
  EXPECT_EQ(Read(Path("new")), "shared");
  EXPECT_EQ(fs::status(Path("new")).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);

  Write(Path("victim"), "precious");
  fs::create_symlink(Path("victim"), Path("link"));
  for (const char* name : {"new", "victim", "link"}) {
    std::unique_ptr<NewFile> refused;
    EXPECT_EQ(files_.CreateNewShared(Path(name), refused).code(), base::kDeviceIoError) << name;
    EXPECT_EQ(refused, nullptr) << name;
  }
  EXPECT_EQ(Read(Path("victim")), "precious");
}

TEST_F(FileSystemTest, DroppedNewFileIsRemoved) {
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateNew(Path("partial"), file).ok());
  ASSERT_TRUE(file->Append("half").ok());
  // No Finish came first, so the destructor must remove the file along with the four bytes already
  // written.
  file.reset();
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileSystemTest, TemporaryFileIsLockedWhileItLivesAndKeptOnlyAfterFinish) {
  // Tries to take the lock through a second open. An flock belongs to the open file description,
  // so the two conflict even within one process, and LOCK_NB makes the attempt fail at once where
  // it would wait. A lock won here goes with the close. A missing file also gives false, so false
  // alone does not prove that the file is there.
  const auto locked = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return taken;
  };
  std::string dropped = Path(".work.tmp-XXXXXX");
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateTemporary(dropped, file).ok());
  // The template is rewritten in place; the caller learns the real name from the same string.
  EXPECT_TRUE(dropped.starts_with(Path(".work.tmp-")) && !dropped.ends_with("XXXXXX")) << dropped;
  ASSERT_TRUE(file->Append("half").ok());
  EXPECT_TRUE(locked(dropped));
  file.reset();
  EXPECT_TRUE(Entries().empty());

  std::string kept = Path(".work.tmp-XXXXXX");
  ASSERT_TRUE(files_.CreateTemporary(kept, file).ok());
  ASSERT_TRUE(file->Append("whole").ok());
  ASSERT_TRUE(file->Finish().ok());
  // Finish must not release the lock: between Finish and a rename, RemoveIfUnlocked in another
  // process could otherwise take the file for an abandoned one.
  EXPECT_TRUE(locked(kept));  // until the file goes
  file.reset();
  EXPECT_FALSE(locked(kept));
  EXPECT_EQ(Read(kept), "whole");
}

TEST_F(FileSystemTest, ReplacementAppearsWholeAtFinish) {
  Write(Path("out"), "old contents");
  // A second name for the old file's inode. Writing into the old file would show under both names,
  // while a rename over "out" changes what that one name refers to.
  ASSERT_EQ(::link(Path("out").c_str(), Path("other-name").c_str()), 0);
  const mode_t old_mask = ::umask(022);
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateReplacement(Path("out"), file).ok());
  ::umask(old_mask);
  ASSERT_TRUE(file->Append("new ").ok());
  EXPECT_EQ(Read(Path("out")), "old contents");  // the old file stays whole meanwhile
  ASSERT_TRUE(file->Append("contents").ok());
  ASSERT_TRUE(file->Finish().ok());
  EXPECT_EQ(Read(Path("out")), "new contents");
  EXPECT_EQ(Read(Path("other-name")), "old contents");  // replaced, not rewritten in place
  EXPECT_EQ(fs::status(Path("out")).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
  // The full list also shows that the temporary name is gone: the rename moved it and left no
  // copy.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"other-name", "out"}));
}

TEST_F(FileSystemTest, ReplacementReplacesAPlantedLink) {
  Write(Path("victim"), "precious");
  fs::create_symlink(Path("victim"), Path("out"));
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateReplacement(Path("out"), file).ok());
  ASSERT_TRUE(file->Append("bytes").ok());
  ASSERT_TRUE(file->Finish().ok());
  // rename acts on the link itself, so the name now holds a regular file and the link's target was
  // never opened for writing.
  EXPECT_FALSE(fs::is_symlink(Path("out")));
  EXPECT_EQ(Read(Path("out")), "bytes");
  EXPECT_EQ(Read(Path("victim")), "precious");
}

TEST_F(FileSystemTest, FailedOrDroppedReplacementLeavesTheOldFileAndNoTemporary) {
  Write(Path("kept"), "old");
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(files_.CreateReplacement(Path("kept"), file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  // Dropped before Finish: the Replacement's destructor removes the temporary file, and "kept"
  // itself was not touched at any step.
  file.reset();
  EXPECT_EQ(Entries(), std::vector<std::string>{"kept"});
  EXPECT_EQ(Read(Path("kept")), "old");

  // A directory under the name: the rename at Finish fails.
  fs::create_directory(Path("dir"));
  Write(Path("dir/inside"), "kept");
  // Creation succeeds although "dir" is a directory, because only ".dir.tmp-..." beside it is made
  // at this point. The clash appears when Finish tries to rename a file over a directory.
  ASSERT_TRUE(files_.CreateReplacement(Path("dir"), file).ok());
  ASSERT_TRUE(file->Append("new").ok());
  const base::Status finished = file->Finish();
  EXPECT_FALSE(finished.ok());
  // The error must name the path the caller asked for. The temporary path would not match, as its
  // last part starts with a dot.
  EXPECT_NE(finished.detail().find(Path("dir")), std::string::npos) << finished;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dir", "kept"}));
  EXPECT_EQ(Read(Path("dir/inside")), "kept");
}

// A name without a slash takes its own branches: the temporary file is ".bare.txt.tmp-..." with no
// directory in front, and the directory synced after the rename is ".".
TEST_F(FileSystemTest, ReplacementInTheCurrentDirectoryByBareName) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::unique_ptr<NewFile> file;
  const base::Status created = files_.CreateReplacement("bare.txt", file);
  // Carries a failed creation to the single assertion below. Nothing may return before the old
  // current directory is back, or later tests would run inside a directory that the fixture has
  // deleted.
  base::Status finished = created;
  if (created.ok()) finished = file->Finish();
  fs::current_path(before);
  ASSERT_TRUE(finished.ok()) << finished;
  EXPECT_EQ(Entries(), std::vector<std::string>{"bare.txt"});
}

TEST_F(FileSystemTest, NothingIsMadeInAMissingDirectory) {
  std::unique_ptr<NewFile> file;
  EXPECT_EQ(files_.CreateReplacement(Path("missing/out"), file).code(), base::kFileNotFound);
  // CreateReplacement fills `file` only after the temporary file exists, so a failure leaves the
  // pointer as it was.
  EXPECT_EQ(file, nullptr);
  EXPECT_TRUE(Entries().empty());
}

// A file that may grow no further fails its write as a full disk does: the
// child process is limited to 1000 bytes a file (EFBIG, SIGXFSZ ignored).
TEST_F(FileSystemTest, AWriteBeyondWhatTheDiskTakesIsDiskFull) {
  // Empties the stdio buffers before the fork, so the child does not start with a second copy of
  // output still waiting to be written.
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // EFBIG, the error this test is about.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit are both lowered, and an ordinary process cannot raise a hard limit
    // again, so this has to happen in a child and not in the test process.
    const rlimit cap{1000, 1000};
    // The child reports by exit status, as a failed assertion there would not reach the parent's
    // results. Each step has its own number (3 to 6), so the status printed by the parent tells
    // which one failed.
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(3);
    for (bool replacement : {false, true}) {
      // Declared inside the loop so that its destructor removes the partial file at the end of
      // each round; _exit runs no destructors, and the parent expects an empty directory.
      std::unique_ptr<NewFile> file;
      const std::string path = Path(replacement ? "replaced" : "new");
      const base::Status created = replacement ? RealFileSystem().CreateReplacement(path, file)
                                               : RealFileSystem().CreateNew(path, file);
      if (!created.ok()) _exit(4);
      // Twice the limit: the system may accept the first 1000 bytes and refuse the rest, so a
      // short write must end as an error too.
      const base::Status appended = file->Append(std::string(2000, 'x'));
      if (appended.code() != base::kDiskFull) _exit(5);
      // For the replacement this needs the temporary path in the message turned back into the
      // requested one: "/replaced" does not occur in "/.replaced.tmp-...".
      if (appended.detail().find(path) == std::string::npos) _exit(6);
    }
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_TRUE(Entries().empty());  // each failed file was dropped, and removed with it
}

TEST_F(FileSystemTest, PrivateDirectoryUnderTmpdirAndItsRemoval) {
  // The temporary directory is a setting of the whole process. Both calls run and the old value is
  // put back before anything is asserted, so an early return cannot leave the setting pointing
  // into this test's directory.
  const std::string saved = TemporaryDirectory();
  SetTemporaryDirectory(dir_);
  std::string made;
  const base::Status status = files_.MakePrivateDirectory("pelmora-view-", made);
  std::string missing_dir;
  SetTemporaryDirectory(Path("missing"));
  const base::Status missing = files_.MakePrivateDirectory("pelmora-view-", missing_dir);
  SetTemporaryDirectory(saved);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(dir_));
  EXPECT_TRUE(fs::path(made).filename().string().starts_with("pelmora-view-"));
  EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
  EXPECT_EQ(missing.code(), base::kFileNotFound);
  // A failed call leaves the output string alone, so a caller that cleans up by this name has
  // nothing to remove.
  EXPECT_TRUE(missing_dir.empty());

  // A directory that still holds a file stays, and that is no error; an
  // empty one goes; one already gone is no error either.
  Write(made + "/left-by-viewer", "x");
  EXPECT_TRUE(files_.RemoveDirectory(made).ok());
  EXPECT_TRUE(fs::exists(made));
  EXPECT_TRUE(files_.Remove(made + "/left-by-viewer").ok());
  EXPECT_TRUE(files_.Remove(made + "/left-by-viewer").ok());  // already gone
  EXPECT_TRUE(files_.RemoveDirectory(made).ok());
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(files_.RemoveDirectory(made).ok());
  EXPECT_TRUE(Entries().empty());
}

TEST_F(FileSystemTest, RenameAndSync) {
  Write(Path("from"), "bytes");
  Write(Path("to"), "old");
  ASSERT_TRUE(files_.Rename(Path("from"), Path("to")).ok());
  EXPECT_EQ(Entries(), std::vector<std::string>{"to"});
  EXPECT_EQ(Read(Path("to")), "bytes");
  // The first rename used up "from", so the same call now finds no source; "to" keeps its new
  // bytes.
  EXPECT_EQ(files_.Rename(Path("from"), Path("to")).code(), base::kFileNotFound);
  EXPECT_TRUE(files_.SyncDirectory(dir_).ok());
  EXPECT_EQ(files_.SyncDirectory(Path("missing")).code(), base::kFileNotFound);
  // "to" is a regular file, so a path below it is a malformed path and not merely a missing name.
  // Remove forgives only the latter.
  EXPECT_EQ(files_.Remove(Path("to/x")).code(), base::kPathNotFound);
}

// The same steps on the real file system and on the fake in tests/support
// end the same way, so a test that uses the fake sees what a disk would do.
TEST_F(FileSystemTest, TheFakeKeepsTheRealContract) {
  using Files = std::map<std::string, std::string>;
  // Collects codes where a test would normally assert, so that both sides run the whole list and
  // can be compared step by step. The directory is a parameter because the fake needs none on
  // disk.
  const auto run = [](FileSystem& files, const std::string& dir, std::vector<int>& codes) {
    const auto path = [&dir](const char* name) { return dir + "/" + name; };
    std::unique_ptr<NewFile> file;
    codes.push_back(files.CreateNew(path("a"), file).code());
    codes.push_back(file->Append("x").code());
    codes.push_back(file->Finish().code());
    // Reduced to 0 or 1: the two sides must agree that the existing name is refused, not on the
    // code they give for it.
    codes.push_back(files.CreateNew(path("a"), file).code() == base::kOk ? 0 : 1);
    codes.push_back(files.CreateNew(path("dropped"), file).code());
    codes.push_back(file->Append("half").code());
    file.reset();
    codes.push_back(files.CreateReplacement(path("a"), file).code());
    codes.push_back(file->Append("dropped").code());
    // Drops a replacement of "a", which must leave the first "a" with its "x" in place.
    file.reset();
    codes.push_back(files.CreateReplacement(path("b"), file).code());
    codes.push_back(file->Append("new").code());
    codes.push_back(file->Finish().code());
    codes.push_back(files.Rename(path("b"), path("c")).code());
    // Repeated on purpose: "b" is already gone, so this records an error, whereas the repeated
    // Remove below records success.
    codes.push_back(files.Rename(path("b"), path("c")).code());
    codes.push_back(files.Remove(path("a")).code());
    codes.push_back(files.Remove(path("a")).code());
  };
  std::vector<int> real_codes;
  run(files_, dir_, real_codes);
  Files on_disk;
  for (const std::string& name : Entries()) on_disk[name] = Read(Path(name));

  testing_support::FakeFileSystem fake;
  std::vector<int> fake_codes;
  run(fake, "/d", fake_codes);
  Files in_fake;
  // The fake keys its files by full path; cutting "/d/c" to "c" makes the map comparable with the
  // names listed from disk.
  for (const auto& [path, bytes] : fake.files) in_fake[fs::path(path).filename()] = bytes;

  EXPECT_EQ(fake_codes, real_codes);
  EXPECT_EQ(in_fake, on_disk);
  // Guards against both sides being wrong alike: "a" was removed, "dropped" was never finished,
  // and "b" lives on as "c".
  EXPECT_EQ(on_disk, (Files{{"c", "new"}}));
  // The four are "x", "half", "dropped" and "new". An append to a replacement is passed on to its
  // temporary file and so counts once.
  EXPECT_EQ(fake.Count(testing_support::FileOp::kAppend), 4);
}

TEST(FakeFileSystemTest, FailsTheNthCallOfAnOperation) {
  testing_support::FakeFileSystem fake;
  // Counts calls of this one operation from 1, so the CreateNew before the appends does not shift
  // the number.
  fake.FailNth(testing_support::FileOp::kAppend, 2, base::kDiskFull);
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(fake.CreateNew("/d/f", file).ok());
  EXPECT_TRUE(file->Append("one").ok());
  EXPECT_EQ(file->Append("two").code(), base::kDiskFull);
  EXPECT_TRUE(file->Append("three").ok());
  // Only the second append fails; the third goes through and lands directly after "one".
  EXPECT_EQ(fake.files["/d/f"], "onethree");  // the failed call touched nothing
  // One creation and three appends. A call that was made to fail is recorded as well, with the
  // size it asked for (3 for "two") and the code it returned.
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[2].op, testing_support::FileOp::kAppend);
  EXPECT_EQ(fake.calls[2].bytes, 3u);
  EXPECT_EQ(fake.calls[2].code, base::kDiskFull);
  // The longest piece is "three", at 5 bytes; the file's total of 8 does not matter here.
  EXPECT_EQ(fake.LargestAppend(), 5u);
}

// A replacement is whole on disk before it takes the name, and the name is
// durable after: every step through the file system's own calls.
TEST(FakeFileSystemTest, AReplacementIsSyncedBeforeItsRenameAndItsDirectoryAfter) {
  using testing_support::FileOp;
  testing_support::FakeFileSystem fake;
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(fake.CreateReplacement("/d/out", file).ok());
  ASSERT_TRUE(file->Append("bytes").ok());
  ASSERT_TRUE(file->Finish().ok());
  std::vector<FileOp> ops;
  for (const testing_support::FileCall& call : fake.calls) ops.push_back(call.op);
  // The last four all come from the single Finish: syncing after the rename could leave the name
  // on a file whose bytes a crash then loses, and without the directory sync the rename itself
  // might not last.
  EXPECT_EQ(ops, (std::vector<FileOp>{FileOp::kCreateTemporary, FileOp::kAppend, FileOp::kSync,
                                      FileOp::kFinish, FileOp::kRename, FileOp::kSyncDirectory}));
  // The creation records the name it made as its target. The sync (call 2) and the rename's source
  // (call 4) must be that same file, and the directory synced (call 5) is the one that holds the
  // final name.
  const std::string temp = fake.calls[0].target;
  EXPECT_TRUE(temp.starts_with("/d/.out.tmp-")) << temp;
  EXPECT_EQ(fake.calls[2].path, temp);
  EXPECT_EQ(fake.calls[4].path, temp);
  EXPECT_EQ(fake.calls[4].target, "/d/out");
  EXPECT_EQ(fake.calls[5].path, "/d");
  EXPECT_EQ(fake.files, (std::map<std::string, std::string>{{"/d/out", "bytes"}}));

  // A sync that fails: no rename, and the temporary file goes.
  testing_support::FakeFileSystem failing;
  // Append does not sync, so the first sync is the one Finish makes before it closes the temporary
  // file.
  failing.FailNth(FileOp::kSync, 1, base::kDiskFull);
  ASSERT_TRUE(failing.CreateReplacement("/d/out", file).ok());
  ASSERT_TRUE(file->Append("bytes").ok());
  const base::Status finished = file->Finish();
  EXPECT_EQ(finished.code(), base::kDiskFull);
  EXPECT_NE(finished.detail().find("/d/out"), std::string::npos) << finished;
  EXPECT_EQ(failing.Count(FileOp::kRename), 0);
  // Neither "/d/out" nor the temporary name is left, since Finish removes its temporary file
  // before it reports the error.
  EXPECT_TRUE(failing.files.empty());
}

TEST_F(FileSystemTest, OpenTakesRegularFilesOnlyAndCreatesOnlyWhenAsked) {
  Write(Path("file"), "bytes");
  fs::create_directory(Path("dir"));
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
  // an Open that does not guard against it would hang the test.
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    OpenMode mode;
    int code;
  };
  // kCreate makes a missing file but not a missing directory on the way, hence kFileNotFound for
  // "missing/file". A regular file used as a directory gives kPathNotFound instead.
  const Case cases[] = {
      {"file", OpenMode::kRead, base::kOk},
      {"file", OpenMode::kReadWrite, base::kOk},
      {"missing", OpenMode::kRead, base::kFileNotFound},
      {"missing", OpenMode::kReadWrite, base::kFileNotFound},
      {"made", OpenMode::kCreate, base::kOk},
      {"dir", OpenMode::kRead, base::kBadFileName},
      {"fifo", OpenMode::kRead, base::kBadFileName},  // refused, not waited on
      {"missing/file", OpenMode::kCreate, base::kFileNotFound},
      {"file/below", OpenMode::kRead, base::kPathNotFound},
  };
  for (const Case& test : cases) {
    std::unique_ptr<File> file;
    const base::Status opened = files_.Open(Path(test.name), test.mode, file);
    EXPECT_EQ(opened.code(), test.code) << test.name << ": " << opened;
    EXPECT_EQ(file != nullptr, test.code == base::kOk) << test.name;
    if (!opened.ok()) {
      EXPECT_NE(opened.detail().find(Path(test.name)), std::string::npos) << opened;
    }
  }
  // Of the cases above only "made" adds a name; the failed opens leave nothing behind.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"dir", "fifo", "file", "made"}));
  EXPECT_EQ(fs::file_size(Path("made")), 0u);
}

// A directory held open opens its files as Open does, and gives each
// file's size and time from the file opened; on the real side and over the
// fake (whose plain form names each file by its path) alike.
TEST_F(FileSystemTest, AHeldDirectoryOpensItsFilesAsOpenDoes) {
  Write(Path("file"), "bytes");
  fs::create_directory(Path("dir"));
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink(Path("file"), Path("link"));
  struct stat st;
  ASSERT_EQ(::stat(Path("file").c_str(), &st), 0);
  const int64_t mtime_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  testing_support::FakeFileSystem over(files_);
  for (FileSystem* side : {&files_, static_cast<FileSystem*>(&over)}) {
    std::unique_ptr<Directory> directory;
    ASSERT_TRUE(side->OpenDirectory(dir_ + "/", directory).ok());
    struct Case {
      const char* name;
      int code;
    };
    for (const Case& test :
         {Case{"file", base::kOk}, Case{"link", base::kOk}, Case{"missing", base::kFileNotFound},
          Case{"dir", base::kBadFileName}, Case{"fifo", base::kBadFileName}}) {
      std::unique_ptr<File> file;
      FileInfo info;
      const base::Status opened = directory->OpenFile(test.name, file, info);
      EXPECT_EQ(opened.code(), test.code) << test.name << ": " << opened;
      if (!opened.ok()) {
        EXPECT_NE(opened.detail().find(Path(test.name)), std::string::npos) << opened;
        continue;
      }
      EXPECT_EQ(info.size, 5);
      EXPECT_EQ(info.modified_ns, mtime_ns);
      EXPECT_TRUE(info.regular);
      std::string bytes(5, '\0');
      EXPECT_TRUE(ReadExactly(*file, 0, bytes, test.name).ok());
      EXPECT_EQ(bytes, "bytes");
    }
  }
  // The plain form is the fake's own calls: a look, then an open.
  EXPECT_EQ(over.Count(testing_support::FileOp::kLook), 5);
  std::unique_ptr<Directory> missing;
  EXPECT_FALSE(files_.OpenDirectory(Path("nothing") + "/", missing).ok());
}

// Reads and writes by position, the size, the cut and the map, on the real
// side and on the fake alike.
TEST_F(FileSystemTest, APositionalFileReadsWritesCutsAndMapsTheSameOnTheFake) {
  // Records each outcome as text, so codes, sizes and bytes fit one list that can be compared
  // between the two sides.
  const auto run = [](FileSystem& files, const std::string& path, std::vector<std::string>& seen) {
    std::unique_ptr<File> file;
    seen.push_back(std::to_string(files.Open(path, OpenMode::kCreate, file).code()));
    // Nothing below works without a file; the list then stays short and fails the comparison.
    if (file == nullptr) return;
    seen.push_back(std::to_string(file->WriteAt(0, "hello world").code()));
    // Overwrites 5 bytes and grows the file: 12 bytes at offset 6 end at 18, giving "hello there,
    // world".
    seen.push_back(std::to_string(file->WriteAt(6, "there, world").code()));
    // Each call before what it fills is read.
    const auto code_and = [&](const base::Status& status, const std::string& what) {
      seen.push_back(std::to_string(status.code()) + ":" + what);
    };
    int64_t size = 0;
    // Kept in a variable because the order in which function arguments are evaluated is not fixed;
    // in one call, `size` might be read before Size had set it.
    base::Status status = file->Size(size);
    code_and(status, std::to_string(size));
    char buffer[8];
    std::size_t got = 0;
    // Asks for 8 bytes where 18 - 12 = 6 are left, so `got` is 6 and the call still succeeds.
    status = file->ReadAt(12, buffer, got);
    code_and(status, std::string(buffer, got));  // only what there is
    status = file->ReadAt(40, buffer, got);
    code_and(status, std::to_string(got));  // past the end
    seen.push_back(std::to_string(file->Sync().code()));
    seen.push_back(std::to_string(file->Truncate(5).code()));
    std::string_view mapped;
    // Mapped only after the cut, because a map shows the file as it was when first mapped.
    status = file->Map(mapped);
    code_and(status, std::string(mapped));
    // Bytes 2 to 4 are all that is left of "hello", 3 where 4 are wanted. ReadAt calls that
    // success; ReadExactly must turn it into an error.
    seen.push_back(
        std::to_string(platform::ReadExactly(*file, 2, std::span(buffer, 4), "f").code()));
  };
  std::vector<std::string> real;
  run(files_, Path("f"), real);
  EXPECT_EQ(real, (std::vector<std::string>{"0", "0", "0", "0:18", "0: world", "0:0", "0", "0",
                                            "0:hello", std::to_string(base::kDeviceIoError)}));
  EXPECT_EQ(Read(Path("f")), "hello");
  testing_support::FakeFileSystem fake;
  std::vector<std::string> faked;
  run(fake, "/d/f", faked);
  EXPECT_EQ(faked, real);
  EXPECT_EQ(fake.files["/d/f"], "hello");
}

TEST_F(FileSystemTest, AnUnnamedFileLeavesNoNameAndGoesWithItsFile) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(files_.CreateUnnamed(dir_, file).ok());
  ASSERT_TRUE(file->WriteAt(0, "spool").ok());
  char buffer[5];
  ASSERT_TRUE(ReadExactly(*file, 0, buffer, "spool").ok());
  EXPECT_EQ(std::string(buffer, 5), "spool");
  // Checked while the file is still open and holds data: it must have no name during its life, not
  // just afterwards.
  EXPECT_TRUE(Entries().empty());
  const base::Status missing = files_.CreateUnnamed(Path("missing"), file);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.detail().find(Path("missing")), std::string::npos) << missing;
}

TEST_F(FileSystemTest, TheDirectoryLockExcludesOthersUntilItGoes) {
  // Asks for the same lock through a separate open of the directory, without waiting; a refusal
  // means that the lock is held.
  const auto taken = [this] {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    const bool refused = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return refused;
  };
  std::unique_ptr<DirectoryLock> lock;
  ASSERT_TRUE(files_.LockDirectory(dir_, lock).ok());
  EXPECT_TRUE(taken());
  lock.reset();
  EXPECT_FALSE(taken());
  EXPECT_EQ(files_.LockDirectory(Path("missing"), lock).code(), base::kFileNotFound);
  EXPECT_TRUE(Entries().empty()) << "no file is made for the lock";
}

TEST_F(FileSystemTest, RemoveIfUnlockedLeavesAFileInUse) {
  Write(Path("held"), "in use");
  Write(Path("left"), "abandoned");
  // This descriptor plays the other process: its flock conflicts with the one RemoveIfUnlocked
  // tries, although both are in this process.
  const int fd = ::open(Path("held").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // Starts as true so that the false below proves the call wrote it. The true from "left" does the
  // same for "gone", which is no error but removes nothing.
  bool removed = true;
  EXPECT_TRUE(files_.RemoveIfUnlocked(Path("held"), removed).ok());
  EXPECT_FALSE(removed);
  EXPECT_TRUE(files_.RemoveIfUnlocked(Path("left"), removed).ok());
  EXPECT_TRUE(removed);
  EXPECT_TRUE(files_.RemoveIfUnlocked(Path("gone"), removed).ok());
  EXPECT_FALSE(removed);
  ::close(fd);
  EXPECT_EQ(Entries(), std::vector<std::string>{"held"});
}

TEST_F(FileSystemTest, ListAndLookTellWhatIsThere) {
  Write(Path("file"), "12345");
  fs::create_directory(Path("dir"));
  fs::create_symlink(Path("file"), Path("link"));
  std::vector<std::string> names;
  ASSERT_TRUE(files_.List(dir_, names).ok());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dir", "file", "link"}));
  EXPECT_EQ(files_.List(Path("missing"), names).code(), base::kFileNotFound);

  FileInfo file;
  FileInfo followed;
  FileInfo link;
  FileInfo missing;
  FileInfo dir;
  ASSERT_TRUE(files_.Look(Path("file"), Follow::kNoLinks, file).ok());
  ASSERT_TRUE(files_.Look(Path("link"), Follow::kLinks, followed).ok());
  ASSERT_TRUE(files_.Look(Path("link"), Follow::kNoLinks, link).ok());
  // Even the parent directory is missing, yet the look succeeds; the FileInfo must then equal a
  // fresh one, with no field half filled.
  ASSERT_TRUE(files_.Look(Path("missing/x"), Follow::kLinks, missing).ok());
  ASSERT_TRUE(files_.Look(Path("dir"), Follow::kLinks, dir).ok());
  EXPECT_TRUE(file.exists && file.regular && !file.directory);
  EXPECT_EQ(file.size, 5);
  // Compares every field, inode and times included, so following the link must describe the very
  // same file.
  EXPECT_EQ(followed, file);
  // Unfollowed, the link is a thing of its own: it exists, is not a regular file, and has its own
  // inode.
  EXPECT_TRUE(link.exists && !link.regular);
  EXPECT_NE(link.inode, file.inode);
  EXPECT_EQ(missing, FileInfo{});
  EXPECT_TRUE(dir.exists && dir.directory);
}

// The fake's disk fills where its room ends: nothing of the piece that
// does not fit is written.
TEST(FakeFileSystemTest, AppendsAndWritesPastTheRoomAreDiskFull) {
  testing_support::FakeFileSystem fake;
  // Room for 6 bytes in all: "four" leaves 2, so the 5 of "three" are refused whole. Writing "xy"
  // at 4 uses up the last 2, and a single byte at 6 no longer fits.
  fake.room = 6;
  std::unique_ptr<NewFile> file;
  ASSERT_TRUE(fake.CreateNew("/d/f", file).ok());
  EXPECT_TRUE(file->Append("four").ok());
  EXPECT_EQ(file->Append("three").code(), base::kDiskFull);
  std::unique_ptr<File> positional;
  ASSERT_TRUE(fake.Open("/d/f", OpenMode::kReadWrite, positional).ok());
  EXPECT_TRUE(positional->WriteAt(0, "FOUR").ok()) << "no growth, no room needed";
  EXPECT_TRUE(positional->WriteAt(4, "xy").ok());
  EXPECT_EQ(positional->WriteAt(6, "z").code(), base::kDiskFull);
  // Read while `file` is still alive: it was never finished, so dropping it would remove the file.
  EXPECT_EQ(fake.files["/d/f"], "FOURxy");
}
}  // namespace
}  // namespace platform
