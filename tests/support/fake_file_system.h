// The one fake file system of the tests. It records every call in order
// (syncs, renames and directory syncs included, with the path each names)
// and fails the Nth call of any operation with a chosen code, touching
// nothing. It runs two ways:
//
//   FakeFileSystem files;                         // in memory
//   FakeFileSystem files(platform::RealFileSystem());  // over real files
//
// In memory it keeps the files and directories it was asked to make; over
// the real file system each call that is not failed goes on to it, so the
// real builder and updater run over real files and a test reads the order
// of their calls:
//
//   files.FailNth(FileOp::kAppend, 3, base::kDiskFull);  // the third Append
//   ... run the code under test with `files` ...
//   EXPECT_TRUE(files.files.empty());                     // nothing partial left
//
// `room`, when set, is the space left on the disk: an Append or a WriteAt
// that would grow files past it fails with kDiskFull, as the real file
// system does when statvfs says there is no room.
//
// In memory a new file (CreateNew, CreateNewShared, CreateTemporary) holds
// its bytes under its name from the start, as on a real disk; a file
// dropped before Finish, or whose Finish failed, is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/file_system.h"

namespace testing_support {

enum class FileOp {
  kCreateNew,
  kCreateNewShared,
  kCreateTemporary,
  kCreateUnnamed,
  kOpen,
  kAppend,
  kSync,  // a NewFile's or a File's
  kFinish,
  kReadAt,
  kWriteAt,
  kTruncate,
  kMap,
  kMakePrivateDirectory,
  kRemove,
  kRemoveIfUnlocked,
  kRemoveDirectory,
  kRename,
  kLink,
  kSyncDirectory,
  kLockDirectory,
  kList,
  kListEntries,
  kMakeDirectories,
  kLook,
};

struct FileCall {
  FileOp op;
  std::string path;       // the file or directory the call names (`from` for a rename)
  std::string target;     // a rename's or link's `to`; the name a template became
  std::size_t bytes = 0;  // what an Append or WriteAt was given
  int code = base::kOk;   // what the call returned
};

class FakeFileSystem : public platform::FileSystem {
 public:
  // In memory.
  FakeFileSystem() = default;
  // Over `real`: every call not failed goes on to it.
  explicit FakeFileSystem(platform::FileSystem& real) : real_(&real) {}

  // The `nth` call (1-based, counted from the fake's creation) of `op` fails
  // with `code`, touching nothing.
  void FailNth(FileOp op, int nth, int code) { failures_[{op, nth}] = code; }

  // How many calls of `op` were made.
  int Count(FileOp op) const;
  // The largest piece one Append was given.
  std::size_t LargestAppend() const;
  // Where in `calls` the first call of `op` on `path` is (a rename's or a
  // link's `from`), or -1.
  int IndexOf(FileOp op, std::string_view path) const;
  // The same, for the last such call.
  int LastIndexOf(FileOp op, std::string_view path) const;

  base::Status CreateNew(const std::string& path,
                         std::unique_ptr<platform::NewFile>& file) override;
  base::Status CreateNewShared(const std::string& path,
                               std::unique_ptr<platform::NewFile>& file) override;
  base::Status CreateTemporary(std::string& path_template,
                               std::unique_ptr<platform::NewFile>& file) override;
  base::Status CreateUnnamed(const std::string& dir,
                             std::unique_ptr<platform::File>& file) override;
  base::Status Open(const std::string& path, platform::OpenMode mode,
                    std::unique_ptr<platform::File>& file) override;
  base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) override;
  base::Status Remove(const std::string& path) override;
  base::Status RemoveIfUnlocked(const std::string& path, bool& removed) override;
  base::Status RemoveDirectory(const std::string& dir) override;
  base::Status Rename(const std::string& from, const std::string& to) override;
  base::Status Link(const std::string& existing, const std::string& name) override;
  base::Status SyncDirectory(const std::string& dir) override;
  base::Status LockDirectory(const std::string& dir,
                             std::unique_ptr<platform::DirectoryLock>& lock) override;
  base::Status List(const std::string& dir, std::vector<std::string>& names) override;
  base::Status ListEntries(
      const std::string& dir,
      const std::function<void(std::string_view name, platform::EntryKind kind)>& visit) override;
  base::Status ListEntriesWithInfo(
      const std::string& dir,
      const std::function<void(std::string_view name, platform::EntryKind kind,
                               const platform::FileInfo& info)>& visit) override;
  base::Status RealPath(const std::string& path, std::string& real) override;
  base::Status MakeDirectories(const std::string& dir) override;
  base::Status Look(const std::string& path, platform::Follow follow,
                    platform::FileInfo& info) override;

  // Every call in the order made.
  std::vector<FileCall> calls;
  // In memory: the files by path, with their bytes.
  std::map<std::string, std::string> files;
  // In memory: the directories MakePrivateDirectory or MakeDirectories
  // made (or a test put here) and nothing removed yet.
  std::set<std::string> directories;
  // In memory: symbolic links, by path, to their targets (absolute paths);
  // a look that follows links, a listing and RealPath see through them.
  std::map<std::string, std::string> links;
  // In memory: the modification time Look gives a file (0 for one not here).
  std::map<std::string, int64_t> modified_ns;
  // The bytes the disk still takes; none set, no limit.
  std::optional<uint64_t> room;
  // Called with each call as it is made, before it does anything: a test
  // looks at the files at that moment (what a crash there would leave).
  std::function<void(const FileCall&)> on_call;

 private:
  class MemoryNewFile;
  class MemoryFile;
  class PassedNewFile;
  class PassedFile;
  friend class MemoryNewFile;
  friend class MemoryFile;
  friend class PassedNewFile;
  friend class PassedFile;

  base::Status CreateNewFile(FileOp op, const std::string& path,
                             std::unique_ptr<platform::NewFile>& file);
  // Records the call and gives the failure planted for it, if any.
  base::Status Enter(FileOp op, const std::string& path, const std::string& target = {},
                     std::size_t bytes = 0);
  base::Status Record(base::Status status);
  // kDiskFull when `growth` more bytes do not fit in `room`; else takes them.
  base::Status TakeRoom(uint64_t growth, const std::string& path);
  bool Exists(const std::string& path) const;
  // In memory: each entry directly in `dir`, with its kind and path.
  void VisitMemory(
      const std::string& dir,
      const std::function<void(std::string_view, platform::EntryKind, const std::string&)>& visit);
  platform::FileInfo MemoryInfo(const std::string& path) const;
  // In memory: `path` with every link on the way followed.
  std::string Resolve(std::string path) const;
  bool HoldsFiles(const std::string& dir) const;

  platform::FileSystem* real_ = nullptr;
  std::map<std::pair<FileOp, int>, int> failures_;
  std::map<FileOp, int> counts_;
  int directories_made_ = 0;
  int temporaries_made_ = 0;
};

}  // namespace testing_support
