// A file system in memory for tests of what the program writes. It records
// every call, keeps the files and directories it was asked to make, and fails
// the Nth call of a chosen operation with a chosen code, so a full disk in the
// middle of a write-out or a rename that fails is one line of a test:
//
//   FakeFileSystem files;
//   files.FailNth(FileOp::kAppend, 3, base::kDiskFull);  // the third Append
//   ... run the code under test with &files installed ...
//   EXPECT_TRUE(files.files.empty());                     // nothing partial left
//
// A new file (CreateNew, CreateNewShared) holds its bytes under its name from the start, as
// on a real disk; a replacement shows under its name only after Finish. A
// file dropped before Finish, or whose Finish failed, is gone.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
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
  kCreateReplacement,
  kCreateTemporary,
  kAppend,
  kFinish,
  kMakePrivateDirectory,
  kRemove,
  kRemoveDirectory,
  kRename,
  kLink,
  kSyncDirectory,
};

struct FileCall {
  FileOp op;
  std::string path;       // the file or directory the call names (`from` for a rename)
  std::string target;     // a rename's `to`; the directory MakePrivateDirectory made
  std::size_t bytes = 0;  // what an Append was given
  int code = base::kOk;   // what the call returned
};

class FakeFileSystem : public platform::FileSystem {
 public:
  // The `nth` call (1-based, counted from the fake's creation) of `op` fails
  // with `code`, touching nothing.
  void FailNth(FileOp op, int nth, int code) { failures_[{op, nth}] = code; }

  // How many calls of `op` were made.
  int Count(FileOp op) const {
    int n = 0;
    for (const FileCall& call : calls) n += call.op == op ? 1 : 0;
    return n;
  }
  // The largest piece one Append was given.
  std::size_t LargestAppend() const {
    std::size_t largest = 0;
    for (const FileCall& call : calls) {
      if (call.op == FileOp::kAppend && call.bytes > largest) largest = call.bytes;
    }
    return largest;
  }

  base::Status CreateNew(const std::string& path,
                         std::unique_ptr<platform::NewFile>& file) override {
    return CreateNewFile(FileOp::kCreateNew, path, file);
  }

  base::Status CreateNewShared(const std::string& path,
                               std::unique_ptr<platform::NewFile>& file) override {
    return CreateNewFile(FileOp::kCreateNewShared, path, file);
  }

  base::Status CreateReplacement(const std::string& path,
                                 std::unique_ptr<platform::NewFile>& file) override {
    base::Status status = Enter(FileOp::kCreateReplacement, path);
    if (!status.ok()) return Record(std::move(status));
    file = std::make_unique<File>(*this, path, /*replacement=*/true);
    return Record(std::move(status));
  }

  base::Status CreateTemporary(std::string& path_template,
                               std::unique_ptr<platform::NewFile>& file) override {
    base::Status status = Enter(FileOp::kCreateTemporary, path_template);
    if (!status.ok()) return Record(std::move(status));
    const std::string made = std::to_string(100000 + ++temporaries_made_);
    path_template.replace(path_template.size() - made.size(), made.size(), made);
    calls.back().target = path_template;
    files[path_template];
    file = std::make_unique<File>(*this, path_template, /*replacement=*/false);
    return Record(std::move(status));
  }
  base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) override {
    base::Status status = Enter(FileOp::kMakePrivateDirectory, std::string(prefix));
    if (!status.ok()) return Record(std::move(status));
    dir = "/fake-tmp/" + std::string(prefix) + std::to_string(++directories_made_);
    directories.insert(dir);
    calls.back().target = dir;
    return Record(std::move(status));
  }

  base::Status Remove(const std::string& path) override {
    base::Status status = Enter(FileOp::kRemove, path);
    if (status.ok()) files.erase(path);
    return Record(std::move(status));
  }

  base::Status RemoveDirectory(const std::string& dir) override {
    base::Status status = Enter(FileOp::kRemoveDirectory, dir);
    if (status.ok() && !HoldsFiles(dir)) directories.erase(dir);
    return Record(std::move(status));
  }

  base::Status Rename(const std::string& from, const std::string& to) override {
    base::Status status = Enter(FileOp::kRename, from);
    calls.back().target = to;
    if (status.ok() && !files.contains(from)) status = base::Status(base::kFileNotFound, from);
    if (status.ok()) {
      files[to] = std::move(files[from]);
      files.erase(from);
    }
    return Record(std::move(status));
  }

  base::Status Link(const std::string& existing, const std::string& name) override {
    base::Status status = Enter(FileOp::kLink, existing);
    calls.back().target = name;
    if (status.ok() && !files.contains(existing)) status = base::Status(base::kFileNotFound, existing);
    if (status.ok() && Exists(name)) status = base::Status(base::kDeviceIoError, name + ": exists");
    if (status.ok()) files[name] = files[existing];
    return Record(std::move(status));
  }
  base::Status SyncDirectory(const std::string& dir) override {
    return Record(Enter(FileOp::kSyncDirectory, dir));
  }

  // Every call in the order made.
  std::vector<FileCall> calls;
  // The files by path, with their bytes.
  std::map<std::string, std::string> files;
  // The directories MakePrivateDirectory made and nothing removed yet.
  std::set<std::string> directories;

 private:
  class File : public platform::NewFile {
   public:
    File(FakeFileSystem& owner, std::string path, bool replacement)
        : owner_(owner), path_(std::move(path)), replacement_(replacement) {}
    ~File() override {
      if (!finished_ && !replacement_) owner_.files.erase(path_);
    }

    base::Status Append(std::string_view bytes) override {
      base::Status status = owner_.Enter(FileOp::kAppend, path_);
      owner_.calls.back().bytes = bytes.size();
      if (status.ok() && finished_) {
        status = base::Status(base::kIllegalFunctionCall, path_ + ": already finished");
      }
      if (status.ok()) (replacement_ ? pending_ : owner_.files[path_]).append(bytes);
      return owner_.Record(std::move(status));
    }

    base::Status Finish() override {
      base::Status status = owner_.Enter(FileOp::kFinish, path_);
      if (status.ok() && finished_) {
        status = base::Status(base::kIllegalFunctionCall, path_ + ": already finished");
      }
      if (status.ok() && replacement_) owner_.files[path_] = std::move(pending_);
      if (!status.ok() && !replacement_) owner_.files.erase(path_);
      finished_ = true;
      return owner_.Record(std::move(status));
    }

   private:
    FakeFileSystem& owner_;
    std::string path_;
    bool replacement_;
    bool finished_ = false;
    std::string pending_;
  };

  // A new file, private or shared (the fake keeps no permissions).
  base::Status CreateNewFile(FileOp op, const std::string& path,
                             std::unique_ptr<platform::NewFile>& file) {
    base::Status status = Enter(op, path);
    if (status.ok() && Exists(path)) status = base::Status(base::kDeviceIoError, path + ": exists");
    if (!status.ok()) return Record(std::move(status));
    files[path];
    file = std::make_unique<File>(*this, path, /*replacement=*/false);
    return Record(std::move(status));
  }

  // Records the call and gives the failure planted for it, if any.
  base::Status Enter(FileOp op, const std::string& path) {
    calls.push_back({op, path, {}, 0, base::kOk});
    const int nth = ++counts_[op];
    const auto planted = failures_.find({op, nth});
    if (planted == failures_.end()) return base::Status::Ok();
    return base::Status(planted->second, path + ": planted failure");
  }
  base::Status Record(base::Status status) {
    calls.back().code = status.code();
    return status;
  }
  bool Exists(const std::string& path) const {
    return files.contains(path) || directories.contains(path);
  }
  bool HoldsFiles(const std::string& dir) const {
    const auto next = files.lower_bound(dir + "/");
    return next != files.end() && next->first.starts_with(dir + "/");
  }

  std::map<std::pair<FileOp, int>, int> failures_;
  std::map<FileOp, int> counts_;
  int directories_made_ = 0;
  int temporaries_made_ = 0;
};

}  // namespace testing_support
