// The real file system: the only place of the program (the engine's own
// table files aside) that makes a file system call.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/file_system.h"
#include "platform/temporary_directory.h"

namespace platform {
namespace {

// Below this much free space a failed write is a full disk, whatever the
// layer that saw it called it (a short write on some file systems comes
// back as EIO).
constexpr uint64_t kNoRoomLeft = uint64_t{64} << 10;

uint64_t FreeBytes(const struct statvfs& fs) {
  const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  return blocks * fs.f_frsize;
}

// The one mapping of a failed write or sync of `fd` to a status naming
// `shown`: kDiskFull when the file system has no room left, else the
// system's error.
base::Status WriteFailure(int err, int fd, const std::string& shown) {
  struct statvfs fs;
  if (err == EIO && ::fstatvfs(fd, &fs) == 0 && FreeBytes(fs) < kNoRoomLeft) {
    return base::Status(base::kDiskFull, shown + ": no space left on the file system");
  }
  return base::FromErrno(err, shown);
}

// kDiskFull unless the file system of `fd` has room for `growth` more bytes:
// a writer asks before it grows a file, so a full disk is told as one and
// not as whatever a half-written block turns into.
base::Status CheckRoom(int fd, uint64_t growth, const std::string& shown) {
  if (growth == 0) return base::Status::Ok();
  struct statvfs fs;
  if (::fstatvfs(fd, &fs) != 0) return base::Status::Ok();  // the write will tell
  if (FreeBytes(fs) >= growth) return base::Status::Ok();
  return base::Status(base::kDiskFull, shown + ": no space left on the file system");
}

// The one write loop: all of `bytes` at `offset` (at the end for -1),
// going on after a signal and after a short count.
base::Status WriteLoop(int fd, std::string_view bytes, int64_t offset, const std::string& shown) {
  while (!bytes.empty()) {
    const ssize_t n = offset < 0 ? ::write(fd, bytes.data(), bytes.size())
                                 : ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return WriteFailure(n < 0 ? errno : EIO, fd, shown);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
  }
  return base::Status::Ok();
}

// Appends `length` bytes of `source` from `offset` to the end of `fd`
// inside the kernel. `copied` false, with nothing appended, where the two
// file systems do not copy between each other (the caller copies through
// memory then).
base::Status CopyLoop(int fd, int source, int64_t offset, int64_t length, const std::string& shown,
                      bool& copied) {
  copied = true;
  bool first = true;
  while (length > 0) {
    loff_t from = static_cast<loff_t>(offset);
    const ssize_t n =
        ::copy_file_range(source, &from, fd, nullptr, static_cast<std::size_t>(length), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && first &&
        (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
         errno == EBADF)) {
      copied = false;
      return base::Status::Ok();
    }
    if (n < 0) return WriteFailure(errno, fd, shown);
    if (n == 0)
      return base::Status(base::kDeviceIoError, shown + ": the copy's source ended early");
    first = false;
    offset += n;
    length -= n;
  }
  return base::Status::Ok();
}

// The one read loop: up to out.size() bytes at `offset`, fewer only where
// the file ends.
base::Status ReadLoop(int fd, int64_t offset, std::span<char> out, std::size_t& got,
                      const std::string& shown) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got,
                              static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::FromErrno(errno, shown);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return base::Status::Ok();
}

base::Status SyncFd(int fd, const std::string& shown) {
  if (::fsync(fd) != 0) return WriteFailure(errno, fd, shown);
  return base::Status::Ok();
}

mode_t UsualMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

base::Status Finished(const std::string& path) {
  return base::Status(base::kIllegalFunctionCall, path + ": already finished");
}

// A new file under its own name: Finish closes it; dropped unfinished, or
// when the close failed, it is removed.
class PosixNewFile : public NewFile {
 public:
  PosixNewFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixNewFile() override {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  base::Status Append(std::string_view bytes) override {
    if (fd_ < 0) return Finished(path_);
    RETURN_IF_ERROR(CheckRoom(fd_, bytes.size(), path_));
    return WriteLoop(fd_, bytes, -1, path_);
  }
  base::Status Sync() override {
    if (fd_ < 0) return Finished(path_);
    return SyncFd(fd_, path_);
  }
  base::Status Finish() override {
    if (fd_ < 0) return Finished(path_);
    // close() can report a write the kernel deferred (NFS, a quota).
    const int closed = ::close(fd_);
    const int err = errno;
    fd_ = -1;
    if (closed == 0) return base::Status::Ok();
    ::unlink(path_.c_str());
    return base::FromErrno(err, path_);
  }

 private:
  int fd_;
  std::string path_;
};

// A temporary file: written like a new file, locked for its life, kept under
// its name (and locked) after Finish until it goes.
class PosixTemporaryFile : public NewFile {
 public:
  PosixTemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixTemporaryFile() override {
    if (!finished_) ::unlink(path_.c_str());
    ::close(fd_);  // and with it the lock
  }
  PosixTemporaryFile(const PosixTemporaryFile&) = delete;
  PosixTemporaryFile& operator=(const PosixTemporaryFile&) = delete;

  base::Status Append(std::string_view bytes) override {
    if (finished_) return Finished(path_);
    RETURN_IF_ERROR(CheckRoom(fd_, bytes.size(), path_));
    return WriteLoop(fd_, bytes, -1, path_);
  }
  base::Status WriteAt(int64_t offset, std::string_view bytes) override {
    if (finished_) return Finished(path_);
    if (offset < 0) return base::Status(base::kIllegalFunctionCall, path_ + ": a negative offset");
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    if (end > extended_) {
      RETURN_IF_ERROR(CheckRoom(fd_, bytes.size(), path_));
    } else if (!bytes.empty()) {
      // The page cache's pages of the range are made (and zeroed) here, on
      // this thread, before the write takes the file's lock: writers of
      // one file by position wait for each other only while they copy.
      (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes.size()),
                            POSIX_FADV_WILLNEED);
    }
    return WriteLoop(fd_, bytes, offset, path_);
  }
  base::Status Extend(int64_t length) override {
    if (finished_) return Finished(path_);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return base::FromErrno(errno, path_);
    if (length > st.st_size) {
      RETURN_IF_ERROR(CheckRoom(fd_, static_cast<uint64_t>(length - st.st_size), path_));
    }
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
      if (errno != EINTR) return WriteFailure(errno, fd_, path_);
    }
    extended_ = length;
    return base::Status::Ok();
  }
  base::Status AppendFrom(File& source, int64_t offset, int64_t length) override;
  base::Status Sync() override {
    if (finished_) return Finished(path_);
    return SyncFd(fd_, path_);
  }
  base::Status Finish() override {
    if (finished_) return Finished(path_);
    finished_ = true;
    return base::Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  bool finished_ = false;
  int64_t extended_ = 0;  // Extend's length
};

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int descriptor() const { return fd_; }
  ~PosixFile() override {
    if (map_ != nullptr) ::munmap(map_, map_length_);
    ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  base::Status ReadAt(int64_t offset, std::span<char> out, std::size_t& got) override {
    return ReadLoop(fd_, offset, out, got, path_);
  }
  base::Status WriteAt(int64_t offset, std::string_view bytes) override {
    int64_t size = 0;
    RETURN_IF_ERROR(Size(size));
    const int64_t end = offset + static_cast<int64_t>(bytes.size());
    if (end > size) RETURN_IF_ERROR(CheckRoom(fd_, static_cast<uint64_t>(end - size), path_));
    return WriteLoop(fd_, bytes, offset, path_);
  }
  base::Status Sync() override { return SyncFd(fd_, path_); }
  base::Status Size(int64_t& size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return base::FromErrno(errno, path_);
    size = st.st_size;
    return base::Status::Ok();
  }
  base::Status Truncate(int64_t size) override {
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return WriteFailure(errno, fd_, path_);
    }
    return base::Status::Ok();
  }
  base::Status Map(std::string_view& bytes) override {
    if (map_ == nullptr) {
      int64_t length = 0;
      RETURN_IF_ERROR(Size(length));
      if (length == 0) {
        bytes = {};
        return base::Status::Ok();
      }
      void* map = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) return base::FromErrno(errno, path_);
      ::madvise(map, static_cast<std::size_t>(length), MADV_SEQUENTIAL);
      map_ = map;
      map_length_ = static_cast<std::size_t>(length);
    }
    bytes = std::string_view(static_cast<const char*>(map_), map_length_);
    return base::Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  void* map_ = nullptr;
  std::size_t map_length_ = 0;
};

base::Status PosixTemporaryFile::AppendFrom(File& source, int64_t offset, int64_t length) {
  if (finished_) return Finished(path_);
  auto* posix = dynamic_cast<PosixFile*>(&source);
  if (posix == nullptr || length <= 0) return NewFile::AppendFrom(source, offset, length);
  RETURN_IF_ERROR(CheckRoom(fd_, static_cast<uint64_t>(length), path_));
  bool copied = false;
  RETURN_IF_ERROR(CopyLoop(fd_, posix->descriptor(), offset, length, path_, copied));
  return copied ? base::Status::Ok() : NewFile::AppendFrom(source, offset, length);
}

// The checks of an open for reading: a regular file, else the error Open
// gives. Closes `fd` when it fails.
base::Status CheckOpenedRegular(int fd, const std::string& path, struct stat& st) {
  base::Status status;
  if (::fstat(fd, &st) != 0) {
    status = base::FromErrno(errno, path);
  } else if (S_ISDIR(st.st_mode)) {
    status = base::FromErrno(EISDIR, path);
  } else if (!S_ISREG(st.st_mode)) {
    status = base::Status(base::kBadFileName, path + ": not a regular file");
  }
  if (!status.ok()) ::close(fd);
  return status;
}

FileInfo InfoOf(const struct stat& st);

class PosixDirectory : public Directory {
 public:
  PosixDirectory(int fd, std::string prefix) : fd_(fd), prefix_(std::move(prefix)) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  base::Status OpenFile(std::string_view name, std::unique_ptr<File>& file,
                        FileInfo& info) override {
    const std::string name_z(name);
    // O_NONBLOCK as in Open: a FIFO is refused, never waited on.
    const int fd = ::openat(fd_, name_z.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const std::string path = prefix_ + name_z;
    if (fd < 0) return base::FromErrno(errno, path);
    struct stat st;
    RETURN_IF_ERROR(CheckOpenedRegular(fd, path, st));
    info = InfoOf(st);
    file = std::make_unique<PosixFile>(fd, path);
    return base::Status::Ok();
  }

 private:
  int fd_;
  std::string prefix_;
};

class PosixDirectoryLock : public DirectoryLock {
 public:
  explicit PosixDirectoryLock(int fd) : fd_(fd) {}
  ~PosixDirectoryLock() override { ::close(fd_); }  // closing drops the flock
  PosixDirectoryLock(const PosixDirectoryLock&) = delete;
  PosixDirectoryLock& operator=(const PosixDirectoryLock&) = delete;

 private:
  int fd_;
};

int64_t Ns(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileInfo InfoOf(const struct stat& st) {
  return FileInfo{true,
                  S_ISREG(st.st_mode),
                  S_ISDIR(st.st_mode),
                  static_cast<uint64_t>(st.st_dev),
                  static_cast<uint64_t>(st.st_ino),
                  static_cast<uint64_t>(st.st_nlink),
                  st.st_size,
                  Ns(st.st_mtim),
                  Ns(st.st_ctim)};
}

// A fresh file from mkostemp at `path` (its template replaced), with the
// usual permissions and, with `lock`, an flock held; -1 with `status` set
// when none can be made.
int MakeTemporary(std::string& path, bool lock, base::Status& status) {
  const std::string pattern = path;
  const mode_t mode = UsualMode();
  // A cleanup elsewhere may take the lock of a file just made before this
  // does, and remove it: then make another.
  for (int attempt = 0; attempt < 8; ++attempt) {
    path = pattern;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      status = base::FromErrno(errno, pattern);
      return -1;
    }
    struct stat st;
    if (!lock ||
        (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)) {
      if (::fchmod(fd, mode) == 0) return fd;
      status = base::FromErrno(errno, path);
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
    ::close(fd);
  }
  status = base::Status(base::kDeviceIoError, pattern + ": another process keeps removing it");
  return -1;
}

class PosixFileSystem : public FileSystem {
 public:
  base::Status CreateNew(const std::string& path, std::unique_ptr<NewFile>& file) override {
    return CreateNewWithMode(path, 0600, file);
  }

  base::Status CreateNewShared(const std::string& path, std::unique_ptr<NewFile>& file) override {
    return CreateNewWithMode(path, 0666, file);
  }

  base::Status CreateTemporary(std::string& path_template,
                               std::unique_ptr<NewFile>& file) override {
    base::Status status;
    const int fd = MakeTemporary(path_template, /*lock=*/true, status);
    if (fd < 0) return status;
    file = std::make_unique<PosixTemporaryFile>(fd, path_template);
    return base::Status::Ok();
  }

  base::Status CreateUnnamed(const std::string& dir, std::unique_ptr<File>& file) override {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A file system without unnamed files: a hidden named one (so no
      // build takes it for a source), removed at once.
      std::string path = dir + "/.unnamed-XXXXXX";
      base::Status status;
      fd = MakeTemporary(path, /*lock=*/false, status);
      if (fd < 0) {
        const std::size_t reason = status.detail().find(": ");
        return base::Status(
            status.code(),
            dir + (reason == std::string::npos ? "" : status.detail().substr(reason)));
      }
      ::unlink(path.c_str());
    }
    file = std::make_unique<PosixFile>(fd, "a temporary file in " + dir);
    return base::Status::Ok();
  }

  base::Status Open(const std::string& path, OpenMode mode, std::unique_ptr<File>& file) override {
    // O_NONBLOCK so that a FIFO planted under the name is refused below
    // instead of blocking the open until a writer comes; a regular file
    // reads the same either way.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (mode == OpenMode::kRead) flags |= O_RDONLY;
    if (mode == OpenMode::kReadWrite) flags |= O_RDWR;
    if (mode == OpenMode::kCreate) flags |= O_RDWR | O_CREAT;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return base::FromErrno(errno, path);
    struct stat st;
    RETURN_IF_ERROR(CheckOpenedRegular(fd, path, st));
    file = std::make_unique<PosixFile>(fd, path);
    return base::Status::Ok();
  }

  base::Status OpenDirectory(const std::string& prefix,
                             std::unique_ptr<Directory>& directory) override {
    const std::string dir = prefix.empty() ? "." : prefix;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, dir);
    directory = std::make_unique<PosixDirectory>(fd, prefix);
    return base::Status::Ok();
  }

  base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) override {
    std::string path = TemporaryDirectory() + "/" + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return base::FromErrno(errno, path);
    dir = std::move(path);
    return base::Status::Ok();
  }

  base::Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::FromErrno(errno, path);
    return base::Status::Ok();
  }

  base::Status RemoveIfUnlocked(const std::string& path, bool& removed) override {
    removed = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? base::Status::Ok() : base::FromErrno(errno, path);
    struct stat held;
    struct stat named;
    // The name must still be the file locked (not one renamed into place
    // since).
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && S_ISREG(named.st_mode) && ::unlink(path.c_str()) == 0) {
      removed = true;
    }
    ::close(fd);
    return base::Status::Ok();
  }

  base::Status RemoveDirectory(const std::string& dir) override {
    if (::rmdir(dir.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
      return base::FromErrno(errno, dir);
    }
    return base::Status::Ok();
  }

  base::Status Rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return base::FromErrno(errno, to);
    return base::Status::Ok();
  }

  base::Status Link(const std::string& existing, const std::string& name) override {
    if (::link(existing.c_str(), name.c_str()) != 0) return base::FromErrno(errno, name);
    return base::Status::Ok();
  }

  base::Status SyncDirectory(const std::string& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, dir);
    const base::Status status = SyncFd(fd, dir);
    ::close(fd);
    return status;
  }

  base::Status LockDirectory(const std::string& dir,
                             std::unique_ptr<DirectoryLock>& lock) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, dir);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const base::Status status = base::FromErrno(errno, dir);
      ::close(fd);
      return status;
    }
    lock = std::make_unique<PosixDirectoryLock>(fd);
    return base::Status::Ok();
  }

  base::Status List(const std::string& dir, std::vector<std::string>& names) override {
    names.clear();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return base::FromErrno(errno, dir);
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return base::Status::Ok();
  }

  base::Status ListEntries(
      const std::string& dir,
      const std::function<void(std::string_view name, EntryKind kind)>& visit) override {
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return base::FromErrno(errno, dir);
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        // Some file systems do not say in the listing: ask the entry itself.
        struct stat st;
        const std::string path = dir + "/" + std::string(name);
        if (::lstat(path.c_str(), &st) == 0) type = IFTODT(st.st_mode);
      }
      visit(name, type == DT_REG   ? EntryKind::kFile
                  : type == DT_DIR ? EntryKind::kDirectory
                  : type == DT_LNK ? EntryKind::kLink
                                   : EntryKind::kOther);
      errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return base::FromErrno(error, dir);
    return base::Status::Ok();
  }

  base::Status ListEntriesWithInfo(
      const std::string& dir,
      const std::function<void(std::string_view name, EntryKind kind, const FileInfo& info)>& visit)
      override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, dir);
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const int error = errno;
      ::close(fd);
      return base::FromErrno(error, dir);
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
          const int error = errno;
          ::closedir(listing);
          return base::FromErrno(error, dir + "/" + std::string(name));
        }
        errno = 0;
        continue;
      }
      const EntryKind kind = S_ISREG(st.st_mode)   ? EntryKind::kFile
                             : S_ISDIR(st.st_mode) ? EntryKind::kDirectory
                             : S_ISLNK(st.st_mode) ? EntryKind::kLink
                                                   : EntryKind::kOther;
      visit(name, kind, InfoOf(st));
      errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return base::FromErrno(error, dir);
    return base::Status::Ok();
  }

  base::Status RealPath(const std::string& path, std::string& real) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return base::FromErrno(errno, path);
    real = resolved;
    ::free(resolved);
    return base::Status::Ok();
  }

  base::Status MakeDirectories(const std::string& dir) override {
    std::string path;
    std::size_t at = 0;
    while (at != std::string::npos) {
      at = dir.find('/', at + 1);
      path = dir.substr(0, at);
      if (path.empty() || path.ends_with('/')) continue;
      if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) continue;
      return base::FromErrno(errno, dir);
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return base::FromErrno(errno, dir);
    if (!S_ISDIR(st.st_mode)) return base::FromErrno(ENOTDIR, dir);
    return base::Status::Ok();
  }

  base::Status Look(const std::string& path, Follow follow, FileInfo& info) override {
    info = FileInfo{};
    struct stat st;
    const int looked =
        follow == Follow::kLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked == 0) {
      info = InfoOf(st);
      return base::Status::Ok();
    }
    if (errno == ENOENT || errno == ENOTDIR) return base::Status::Ok();
    return base::FromErrno(errno, path);
  }

 private:
  // O_EXCL refuses any existing name, a link included, so nothing is
  // written through one; `mode` is narrowed by the umask.
  static base::Status CreateNewWithMode(const std::string& path, mode_t mode,
                                        std::unique_ptr<NewFile>& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return base::FromErrno(errno, path);
    file = std::make_unique<PosixNewFile>(fd, path);
    return base::Status::Ok();
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace platform
