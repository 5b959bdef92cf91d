#include "support/fake_file_system.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

using platform::File;
using platform::NewFile;

namespace {

// The answer to a call on a MemoryNewFile after Finish, whether that Finish succeeded or not. The
// file's bytes are left as they are.
base::Status AlreadyFinished(const std::string& path) {
  return base::Status(base::kIllegalFunctionCall, path + ": already finished");
}

}  // namespace

// A file written at its end, in memory: under its name from the start.
class FakeFileSystem::MemoryNewFile : public NewFile {
 public:
  MemoryNewFile(FakeFileSystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
  // Dropping the object before Finish takes the name away again. After any Finish the entry is
  // left alone, since by then it may hold a finished file.
  ~MemoryNewFile() override {
    if (!finished_) owner_.files.erase(path_);
  }

  base::Status Append(std::string_view bytes) override {
    // The byte count goes into the log even when the append then fails, so LargestAppend sees
    // refused pieces too.
    base::Status status = owner_.Enter(FileOp::kAppend, path_, {}, bytes.size());
    if (status.ok() && finished_) status = AlreadyFinished(path_);
    // An append always grows the file, so its whole size is charged. This comes after the other
    // checks so that a refused call takes no room.
    if (status.ok()) status = owner_.TakeRoom(bytes.size(), path_);
    if (status.ok()) owner_.files[path_].append(bytes);
    return owner_.Record(std::move(status));
  }
  base::Status Sync() override {
    base::Status status = owner_.Enter(FileOp::kSync, path_);
    if (status.ok() && finished_) status = AlreadyFinished(path_);
    return owner_.Record(std::move(status));
  }
  // A failed first Finish erases the file. A second Finish only returns AlreadyFinished and keeps
  // the bytes, because the erase asks for `finished_` to be still false.
  base::Status Finish() override {
    base::Status status = owner_.Enter(FileOp::kFinish, path_);
    if (status.ok() && finished_) status = AlreadyFinished(path_);
    if (!status.ok() && !finished_) owner_.files.erase(path_);
    // Set on failure as well: the erase is already done, and the destructor must not repeat it on
    // a name that someone may have made anew.
    finished_ = true;
    return owner_.Record(std::move(status));
  }

 private:
  FakeFileSystem& owner_;
  std::string path_;
  bool finished_ = false;
};

// A file read and written by position, in memory: a named one's bytes are
// those of `files`, an unnamed one's its own.
class FakeFileSystem::MemoryFile : public File {
 public:
  MemoryFile(FakeFileSystem& owner, std::string path, bool unnamed)
      : owner_(owner), path_(std::move(path)), unnamed_(unnamed) {}

  base::Status ReadAt(int64_t offset, std::span<char> out, std::size_t& got) override {
    // Cleared before Enter so that a planted failure reports no bytes read.
    got = 0;
    base::Status status = owner_.Enter(FileOp::kReadAt, path_, {}, out.size());
    const std::string& bytes = Bytes();
    // A read at or past the end is ok with `got` 0. With 10 bytes, a read of 8 at offset 6 gives
    // 4, and one at offset 10 gives none.
    if (status.ok() && offset < static_cast<int64_t>(bytes.size())) {
      got = std::min(out.size(), bytes.size() - static_cast<std::size_t>(offset));
      std::memcpy(out.data(), bytes.data() + offset, got);
    }
    return owner_.Record(std::move(status));
  }
  // Writes over, past or across the end of the bytes. The offset must not be negative, as it is
  // cast to an unsigned size.
  base::Status WriteAt(int64_t offset, std::string_view piece) override {
    base::Status status = owner_.Enter(FileOp::kWriteAt, path_, {}, piece.size());
    std::string& bytes = Bytes();
    const std::size_t end = static_cast<std::size_t>(offset) + piece.size();
    // Only the growth is charged: 4 bytes written at offset 8 of a 10-byte file end at 12 and take
    // 2 from `room`. Overwriting inside the file takes nothing.
    if (status.ok() && end > bytes.size()) status = owner_.TakeRoom(end - bytes.size(), path_);
    if (status.ok()) {
      // Growing first makes the replaced range exist in full. A write that starts beyond the old
      // end leaves zero bytes in the gap, as resize fills with '\0'.
      if (end > bytes.size()) bytes.resize(end);
      bytes.replace(static_cast<std::size_t>(offset), piece.size(), piece);
    }
    return owner_.Record(std::move(status));
  }
  base::Status Sync() override { return owner_.Record(owner_.Enter(FileOp::kSync, path_)); }
  // FileOp has no value for Size, so the call leaves no log entry and cannot be made to fail.
  base::Status Size(int64_t& size) override {
    size = static_cast<int64_t>(Bytes().size());
    return base::Status::Ok();
  }
  base::Status Truncate(int64_t size) override {
    base::Status status = owner_.Enter(FileOp::kTruncate, path_);
    // Shrinking gives nothing back to `room`, and growing by this way charges nothing. New bytes
    // are zero.
    if (status.ok()) Bytes().resize(static_cast<std::size_t>(size));
    return owner_.Record(std::move(status));
  }
  base::Status Map(std::string_view& view) override {
    base::Status status = owner_.Enter(FileOp::kMap, path_);
    if (status.ok()) {
      // The first Map takes a copy, and later ones return that same copy. A view therefore stays
      // valid while this object lives, even if a write makes the file's string move its storage,
      // but it does not show writes made after the first Map.
      if (!mapped_) mapped_ = Bytes();
      view = *mapped_;
    }
    return owner_.Record(std::move(status));
  }

 private:
  // Looked up by name on each use, not kept as a pointer, since Remove or Rename may take the map
  // entry away between two calls.
  std::string& Bytes() { return unnamed_ ? own_ : owner_.files[path_]; }

  FakeFileSystem& owner_;
  std::string path_;
  bool unnamed_;
  // Bytes of an unnamed file. They never enter `files`, so path operations cannot see them, and
  // they go when the object does.
  std::string own_;
  std::optional<std::string> mapped_;
};

// A real file written at its end, each call recorded first.
class FakeFileSystem::PassedNewFile : public NewFile {
 public:
  PassedNewFile(FakeFileSystem& owner, std::unique_ptr<NewFile> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  base::Status Append(std::string_view bytes) override {
    base::Status status = owner_.Enter(FileOp::kAppend, path_, {}, bytes.size());
    // The limit in `room` holds over real files too: an append that does not fit fails here and
    // the real file is not touched.
    if (status.ok()) status = owner_.TakeRoom(bytes.size(), path_);
    if (status.ok()) status = real_->Append(bytes);
    return owner_.Record(std::move(status));
  }
  base::Status Sync() override {
    base::Status status = owner_.Enter(FileOp::kSync, path_);
    if (status.ok()) status = real_->Sync();
    return owner_.Record(std::move(status));
  }
  // Unlike MemoryNewFile, this keeps no finished state. What happens to an unfinished file is left
  // to the real object, which is destroyed together with this one.
  base::Status Finish() override {
    base::Status status = owner_.Enter(FileOp::kFinish, path_);
    if (status.ok()) status = real_->Finish();
    return owner_.Record(std::move(status));
  }

 private:
  FakeFileSystem& owner_;
  std::unique_ptr<NewFile> real_;
  std::string path_;
};

// A real file read and written by position, each call recorded first.
class FakeFileSystem::PassedFile : public File {
 public:
  PassedFile(FakeFileSystem& owner, std::unique_ptr<File> real, std::string path)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)) {}

  base::Status ReadAt(int64_t offset, std::span<char> out, std::size_t& got) override {
    // `got` must be 0 when a planted failure keeps the call from reaching the real file.
    got = 0;
    base::Status status = owner_.Enter(FileOp::kReadAt, path_, {}, out.size());
    if (status.ok()) status = real_->ReadAt(offset, out, got);
    return owner_.Record(std::move(status));
  }
  base::Status WriteAt(int64_t offset, std::string_view bytes) override {
    base::Status status = owner_.Enter(FileOp::kWriteAt, path_, {}, bytes.size());
    int64_t size = 0;
    // The real size is needed to tell growth from overwriting. It is asked of the real file
    // directly, so it adds no entry to the log.
    if (status.ok()) status = real_->Size(size);
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    // Only bytes past the present end count: a write that ends at 120 in a file of 100 takes 20.
    // The test also keeps the difference positive before the cast to unsigned.
    if (status.ok() && end > size)
      status = owner_.TakeRoom(static_cast<uint64_t>(end - size), path_);
    if (status.ok()) status = real_->WriteAt(offset, bytes);
    return owner_.Record(std::move(status));
  }
  base::Status Sync() override {
    base::Status status = owner_.Enter(FileOp::kSync, path_);
    if (status.ok()) status = real_->Sync();
    return owner_.Record(std::move(status));
  }
  // Goes straight to the real file without a log entry, as in MemoryFile.
  base::Status Size(int64_t& size) override { return real_->Size(size); }
  base::Status Truncate(int64_t size) override {
    base::Status status = owner_.Enter(FileOp::kTruncate, path_);
    if (status.ok()) status = real_->Truncate(size);
    return owner_.Record(std::move(status));
  }
  base::Status Map(std::string_view& bytes) override {
    base::Status status = owner_.Enter(FileOp::kMap, path_);
    if (status.ok()) status = real_->Map(bytes);
    return owner_.Record(std::move(status));
  }

 private:
  FakeFileSystem& owner_;
  std::unique_ptr<File> real_;
  std::string path_;
};

// Counts log entries, failed calls included. It reads the public `calls`, so a test that clears
// the log starts this count anew, while FailNth goes on counting from `counts_`.
int FakeFileSystem::Count(FileOp op) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [op](const FileCall& call) { return call.op == op; }));
}

std::size_t FakeFileSystem::LargestAppend() const {
  std::size_t largest = 0;
  for (const FileCall& call : calls) {
    if (call.op == FileOp::kAppend) largest = std::max(largest, call.bytes);
  }
  return largest;
}

// The path must match the logged text exactly. For a temporary file's creation that is the
// template; the finished name is in `target`.
int FakeFileSystem::IndexOf(FileOp op, std::string_view path) const {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == op && calls[i].path == path) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int FakeFileSystem::LastIndexOf(FileOp op, std::string_view path) const {
  // The decrement sits in the test, so the body sees size-1 down to 0 and the unsigned index stops
  // without wrapping. An empty log gives -1 at once.
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (calls[i].op == op && calls[i].path == path) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

base::Status FakeFileSystem::CreateNew(const std::string& path, std::unique_ptr<NewFile>& file) {
  return CreateNewFile(FileOp::kCreateNew, path, file);
}

base::Status FakeFileSystem::CreateNewShared(const std::string& path,
                                             std::unique_ptr<NewFile>& file) {
  return CreateNewFile(FileOp::kCreateNewShared, path, file);
}

// Shared body of CreateNew and CreateNewShared. In memory the two differ only in the operation
// logged and counted, so each has its own failures; over a real file system `op` also picks the
// call made.
base::Status FakeFileSystem::CreateNewFile(FileOp op, const std::string& path,
                                           std::unique_ptr<NewFile>& file) {
  base::Status status = Enter(op, path);
  if (!status.ok()) return Record(std::move(status));
  if (real_ != nullptr) {
    std::unique_ptr<NewFile> real;
    status = op == FileOp::kCreateNew ? real_->CreateNew(path, real)
                                      : real_->CreateNewShared(path, real);
    if (status.ok()) file = std::make_unique<PassedNewFile>(*this, std::move(real), path);
    return Record(std::move(status));
  }
  // A directory of the same name blocks the creation as well as a file does.
  if (Exists(path)) return Record(base::Status(base::kDeviceIoError, path + ": exists"));
  // Indexing adds an empty entry, so the file is visible under its name before the first Append.
  files[path];
  file = std::make_unique<MemoryNewFile>(*this, path);
  return Record(std::move(status));
}

base::Status FakeFileSystem::CreateTemporary(std::string& path_template,
                                             std::unique_ptr<NewFile>& file) {
  base::Status status = Enter(FileOp::kCreateTemporary, path_template);
  if (!status.ok()) return Record(std::move(status));
  if (real_ != nullptr) {
    std::unique_ptr<NewFile> real;
    status = real_->CreateTemporary(path_template, real);
    if (status.ok()) file = std::make_unique<PassedNewFile>(*this, std::move(real), path_template);
  } else {
    // The number is six digits long and takes the place of the template's last six characters: the
    // first "x/tmpXXXXXX" becomes "x/tmp100001". The template must have at least that many
    // characters. The counter keeps names apart within one fake.
    const std::string made = std::to_string(100000 + ++temporaries_made_);
    path_template.replace(path_template.size() - made.size(), made.size(), made);
    files[path_template];
    file = std::make_unique<MemoryNewFile>(*this, path_template);
  }
  // The entry's `path` keeps the template as it came in, because Enter copied it before the
  // change. The result goes into `target`.
  calls.back().target = path_template;
  return Record(std::move(status));
}

// The file has no name of its own, so its later calls are logged under `dir`.
base::Status FakeFileSystem::CreateUnnamed(const std::string& dir, std::unique_ptr<File>& file) {
  base::Status status = Enter(FileOp::kCreateUnnamed, dir);
  if (!status.ok()) return Record(std::move(status));
  if (real_ != nullptr) {
    std::unique_ptr<File> real;
    status = real_->CreateUnnamed(dir, real);
    if (status.ok()) file = std::make_unique<PassedFile>(*this, std::move(real), dir);
  } else {
    file = std::make_unique<MemoryFile>(*this, dir, /*unnamed=*/true);
  }
  return Record(std::move(status));
}

base::Status FakeFileSystem::Open(const std::string& path, platform::OpenMode mode,
                                  std::unique_ptr<File>& file) {
  base::Status status = Enter(FileOp::kOpen, path);
  if (!status.ok()) return Record(std::move(status));
  if (real_ != nullptr) {
    std::unique_ptr<File> real;
    status = real_->Open(path, mode, real);
    if (status.ok()) file = std::make_unique<PassedFile>(*this, std::move(real), path);
    return Record(std::move(status));
  }
  // Directories are checked first, so even kCreate cannot put a file where a directory is.
  if (directories.contains(path)) {
    status = base::Status(base::kBadFileName, path + ": Is a directory");
  } else if (!files.contains(path) && mode != platform::OpenMode::kCreate) {
    status = base::Status(base::kFileNotFound, path + ": No such file or directory");
  } else {
    // Adds an empty file for kCreate and leaves the bytes of an existing one untouched.
    files[path];
    file = std::make_unique<MemoryFile>(*this, path, /*unnamed=*/false);
  }
  return Record(std::move(status));
}

base::Status FakeFileSystem::MakePrivateDirectory(std::string_view prefix, std::string& dir) {
  base::Status status = Enter(FileOp::kMakePrivateDirectory, std::string(prefix));
  if (!status.ok()) return Record(std::move(status));
  if (real_ != nullptr) {
    status = real_->MakePrivateDirectory(prefix, dir);
  } else {
    // Nothing is made on disk. The counter makes each name new, so the prefix "kb" gives
    // "/fake-tmp/kb1" the first time.
    dir = "/fake-tmp/" + std::string(prefix) + std::to_string(++directories_made_);
    directories.insert(dir);
  }
  calls.back().target = dir;
  return Record(std::move(status));
}

base::Status FakeFileSystem::Remove(const std::string& path) {
  base::Status status = Enter(FileOp::kRemove, path);
  if (status.ok() && real_ != nullptr) status = real_->Remove(path);
  // Removing a name that is not there is ok in memory, since erase does nothing for a missing key.
  if (status.ok()) files.erase(path);
  return Record(std::move(status));
}

base::Status FakeFileSystem::RemoveIfUnlocked(const std::string& path, bool& removed) {
  removed = false;
  base::Status status = Enter(FileOp::kRemoveIfUnlocked, path);
  if (status.ok() && real_ != nullptr) status = real_->RemoveIfUnlocked(path, removed);
  // Memory files carry no locks, so any file present is removed, and `removed` only says whether
  // there was one.
  if (status.ok() && real_ == nullptr) removed = files.erase(path) != 0;
  return Record(std::move(status));
}

base::Status FakeFileSystem::RemoveDirectory(const std::string& dir) {
  base::Status status = Enter(FileOp::kRemoveDirectory, dir);
  if (status.ok() && real_ != nullptr) status = real_->RemoveDirectory(dir);
  // A directory that still holds files stays in `directories`, and the call is still ok. Tests see
  // the difference in the set, not in the status.
  if (status.ok() && real_ == nullptr && !HoldsFiles(dir)) directories.erase(dir);
  return Record(std::move(status));
}

base::Status FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  base::Status status = Enter(FileOp::kRename, from, to);
  if (status.ok() && real_ != nullptr) return Record(real_->Rename(from, to));
  if (status.ok() && !files.contains(from)) status = base::Status(base::kFileNotFound, from);
  if (status.ok()) {
    // Replaces any file already at `to`. Only entries of `files` can be renamed in memory; a
    // directory name gives kFileNotFound.
    files[to] = std::move(files[from]);
    files.erase(from);
  }
  return Record(std::move(status));
}

base::Status FakeFileSystem::Link(const std::string& existing, const std::string& name) {
  base::Status status = Enter(FileOp::kLink, existing, name);
  if (status.ok() && real_ != nullptr) return Record(real_->Link(existing, name));
  if (status.ok() && !files.contains(existing))
    status = base::Status(base::kFileNotFound, existing);
  if (status.ok() && Exists(name)) status = base::Status(base::kDeviceIoError, name + ": exists");
  // A link in memory is a copy of the bytes at this moment. Later writes under one name do not
  // show under the other.
  if (status.ok()) files[name] = files[existing];
  return Record(std::move(status));
}

base::Status FakeFileSystem::SyncDirectory(const std::string& dir) {
  base::Status status = Enter(FileOp::kSyncDirectory, dir);
  if (status.ok() && real_ != nullptr) status = real_->SyncDirectory(dir);
  return Record(std::move(status));
}

base::Status FakeFileSystem::LockDirectory(const std::string& dir,
                                           std::unique_ptr<platform::DirectoryLock>& lock) {
  base::Status status = Enter(FileOp::kLockDirectory, dir);
  if (status.ok() && real_ != nullptr) status = real_->LockDirectory(dir, lock);
  // The base lock object stands for a held lock. Nothing notes who holds it, so in memory a second
  // lock on the same directory succeeds too.
  if (status.ok() && real_ == nullptr) lock = std::make_unique<platform::DirectoryLock>();
  return Record(std::move(status));
}

base::Status FakeFileSystem::List(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  base::Status status = Enter(FileOp::kList, dir);
  if (status.ok() && real_ != nullptr) return Record(real_->List(dir, names));
  // The slash keeps neighbours out: listing "a" takes "a/x" as "x", but not "ab/x", nor "a/b/y",
  // which lies a level deeper. Names come out sorted because the map is.
  const std::string prefix = dir + "/";
  for (const auto& [path, bytes] : files) {
    if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  return Record(std::move(status));
}

base::Status FakeFileSystem::ListEntries(
    const std::string& dir,
    const std::function<void(std::string_view name, platform::EntryKind kind)>& visit) {
  base::Status status = Enter(FileOp::kListEntries, dir);
  if (status.ok() && real_ != nullptr) return Record(real_->ListEntries(dir, visit));
  const std::string resolved = Resolve(dir);
  if (status.ok() && !directories.contains(resolved)) {
    status = base::Status(base::kFileNotFound, dir);
  }
  if (!status.ok()) return Record(std::move(status));
  VisitMemory(resolved, [&](std::string_view name, platform::EntryKind kind, const std::string&) {
    visit(name, kind);
  });
  return Record(std::move(status));
}

void FakeFileSystem::VisitMemory(
    const std::string& dir,
    const std::function<void(std::string_view, platform::EntryKind, const std::string&)>& visit) {
  const std::string prefix = dir + "/";
  const auto direct = [&](const std::string& path) {
    return path.starts_with(prefix) && path.size() > prefix.size() &&
           path.find('/', prefix.size()) == std::string::npos;
  };
  for (const auto& [path, bytes] : files) {
    if (direct(path)) {
      visit(std::string_view(path).substr(prefix.size()), platform::EntryKind::kFile, path);
    }
  }
  for (const std::string& path : directories) {
    if (direct(path)) {
      visit(std::string_view(path).substr(prefix.size()), platform::EntryKind::kDirectory, path);
    }
  }
  for (const auto& [path, target] : links) {
    if (direct(path)) {
      visit(std::string_view(path).substr(prefix.size()), platform::EntryKind::kLink, path);
    }
  }
}

std::string FakeFileSystem::Resolve(std::string path) const {
  for (int depth = 0; depth < 40; ++depth) {
    bool changed = false;
    for (const auto& [link, target] : links) {
      if (path == link || (path.starts_with(link) && path[link.size()] == '/')) {
        path = target + path.substr(link.size());
        changed = true;
        break;
      }
    }
    if (!changed) break;
  }
  return path;
}

platform::FileInfo FakeFileSystem::MemoryInfo(const std::string& path) const {
  platform::FileInfo info;
  if (const auto file = files.find(path); file != files.end()) {
    info.exists = info.regular = true;
    info.links = 1;
    info.size = static_cast<int64_t>(file->second.size());
    info.inode = std::hash<std::string>()(path);
    if (const auto time = modified_ns.find(path); time != modified_ns.end()) {
      info.modified_ns = time->second;
    }
  } else if (directories.contains(path)) {
    info.exists = info.directory = true;
  } else if (links.contains(path)) {
    info.exists = true;  // the link itself: neither file nor directory
  }
  return info;
}

base::Status FakeFileSystem::ListEntriesWithInfo(
    const std::string& dir,
    const std::function<void(std::string_view name, platform::EntryKind kind,
                             const platform::FileInfo& info)>& visit) {
  base::Status status = Enter(FileOp::kListEntries, dir);
  if (status.ok() && real_ != nullptr) return Record(real_->ListEntriesWithInfo(dir, visit));
  const std::string resolved = Resolve(dir);
  if (status.ok() && !directories.contains(resolved)) {
    status = base::Status(base::kFileNotFound, dir);
  }
  if (!status.ok()) return Record(std::move(status));
  VisitMemory(resolved, [&](std::string_view name, platform::EntryKind kind,
                            const std::string& path) { visit(name, kind, MemoryInfo(path)); });
  return Record(std::move(status));
}

base::Status FakeFileSystem::RealPath(const std::string& path, std::string& real) {
  if (real_ != nullptr) return real_->RealPath(path, real);
  const std::string resolved = Resolve(path);
  if (!files.contains(resolved) && !directories.contains(resolved)) {
    return base::Status(base::kFileNotFound, path);
  }
  real = resolved;
  return base::Status::Ok();
}

base::Status FakeFileSystem::MakeDirectories(const std::string& dir) {
  base::Status status = Enter(FileOp::kMakeDirectories, dir);
  if (status.ok() && real_ != nullptr) return Record(real_->MakeDirectories(dir));
  if (status.ok() && files.contains(dir)) status = base::Status(base::kBadFileName, dir);
  for (std::size_t at = 0; status.ok() && at != std::string::npos;) {
    at = dir.find('/', at + 1);
    directories.insert(dir.substr(0, at));
  }
  return Record(std::move(status));
}

base::Status FakeFileSystem::Look(const std::string& path, platform::Follow follow,
                                  platform::FileInfo& info) {
  info = platform::FileInfo{};
  base::Status status = Enter(FileOp::kLook, path);
  if (status.ok() && real_ != nullptr) return Record(real_->Look(path, follow, info));
  // The folders on the way are looked through; the last name only when
  // asked to.
  const std::size_t slash = path.rfind('/');
  std::string resolved = slash == std::string::npos || slash == 0
                             ? path
                             : Resolve(path.substr(0, slash)) + path.substr(slash);
  if (follow == platform::Follow::kLinks) resolved = Resolve(resolved);
  info = MemoryInfo(resolved);
  return Record(std::move(status));
}

// Each call must be followed by one Record before the next Enter, because Record writes to the
// last log entry. Operations therefore use helpers such as Exists, which log nothing, and not one
// another.
base::Status FakeFileSystem::Enter(FileOp op, const std::string& path, const std::string& target,
                                   std::size_t bytes) {
  calls.push_back({op, path, target, bytes, base::kOk});
  // Runs before the count and the failure lookup, so a failure planted from here for this very
  // call still takes effect. The entry's code is still kOk at this point.
  if (on_call) on_call(calls.back());
  // Counting is per operation and includes failed calls. After FailNth(kAppend, 3, code), the
  // third Append on any file finds the key {kAppend, 3}; the fourth finds nothing and goes on.
  const int nth = ++counts_[op];
  const auto planted = failures_.find({op, nth});
  if (planted == failures_.end()) return base::Status::Ok();
  return base::Status(planted->second, path + ": planted failure");
}

base::Status FakeFileSystem::Record(base::Status status) {
  calls.back().code = status.code();
  return status;
}

// All or nothing: with 5 bytes left, a growth of 6 fails and leaves 5, while a growth of 5
// succeeds and leaves 0. Removing files does not add to `room`.
base::Status FakeFileSystem::TakeRoom(uint64_t growth, const std::string& path) {
  if (!room.has_value()) return base::Status::Ok();
  if (growth > *room) {
    return base::Status(base::kDiskFull, path + ": no space left on the file system");
  }
  *room -= growth;
  return base::Status::Ok();
}

bool FakeFileSystem::Exists(const std::string& path) const {
  return files.contains(path) || directories.contains(path);
}

bool FakeFileSystem::HoldsFiles(const std::string& dir) const {
  // Keys with one prefix stand together in a sorted map, so the first key not below "dir/" tells
  // the answer. If that one does not start with the prefix, no key does.
  const auto next = files.lower_bound(dir + "/");
  return next != files.end() && next->first.starts_with(dir + "/");
}

}  // namespace testing_support
