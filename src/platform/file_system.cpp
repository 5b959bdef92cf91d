#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace platform {
namespace {

// Writes all of `bytes` to `fd`, going on after a signal; an error names
// `shown`.
base::Status WriteAll(int fd, std::string_view bytes, const std::string& shown) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return base::FromErrno(errno, shown);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return base::Status::Ok();
}

// A file open for writing under `current`. For a replacement, `target` is the
// name Finish renames it to; for a new file it is empty. Errors name
// `shown`, the name the caller asked for, not a temporary one.
class PosixNewFile : public NewFile {
 public:
  PosixNewFile(int fd, std::string current, std::string target, std::string shown)
      : fd_(fd),
        current_(std::move(current)),
        target_(std::move(target)),
        shown_(std::move(shown)) {}
  ~PosixNewFile() override { Discard(); }
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  base::Status Append(std::string_view bytes) override {
    if (fd_ < 0) return base::Status(base::kIllegalFunctionCall, shown_ + ": already finished");
    return WriteAll(fd_, bytes, shown_);
  }

  base::Status Finish() override {
    if (fd_ < 0) return base::Status(base::kIllegalFunctionCall, shown_ + ": already finished");
    base::Status status;
    if (!target_.empty() && ::fsync(fd_) != 0) status = base::FromErrno(errno, shown_);
    // close() can report a write the kernel deferred (NFS, a quota).
    if (::close(fd_) != 0 && status.ok()) status = base::FromErrno(errno, shown_);
    fd_ = -1;
    if (status.ok() && !target_.empty() && ::rename(current_.c_str(), target_.c_str()) != 0) {
      status = base::FromErrno(errno, shown_);
    }
    if (!status.ok()) {
      ::unlink(current_.c_str());
    }
    current_.clear();
    return status;
  }

 private:
  // Drops an unfinished file with what it held.
  void Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!current_.empty()) ::unlink(current_.c_str());
    current_.clear();
  }

  int fd_;
  std::string current_;
  std::string target_;
  std::string shown_;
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
    if (finished_) return base::Status(base::kIllegalFunctionCall, path_ + ": already finished");
    return WriteAll(fd_, bytes, path_);
  }

  base::Status Finish() override {
    if (finished_) return base::Status(base::kIllegalFunctionCall, path_ + ": already finished");
    if (::fsync(fd_) != 0) return base::FromErrno(errno, path_);
    finished_ = true;
    return base::Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  bool finished_ = false;
};

class PosixFileSystem : public FileSystem {
 public:
  base::Status CreateNew(const std::string& path, std::unique_ptr<NewFile>& file) override {
    return CreateNewWithMode(path, 0600, file);
  }

  base::Status CreateNewShared(const std::string& path, std::unique_ptr<NewFile>& file) override {
    return CreateNewWithMode(path, 0666, file);
  }

  base::Status CreateReplacement(const std::string& path, std::unique_ptr<NewFile>& file) override {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    if (name_at == path.size()) return base::Status(base::kBadFileName, path);
    std::string temp = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, path);
    // mkostemp makes the file private; the finished file gets the mode a
    // plain creation would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd, 0666 & ~mask) != 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return base::FromErrno(err, path);
    }
    file = std::make_unique<PosixNewFile>(fd, temp, path, path);
    return base::Status::Ok();
  }

  base::Status CreateTemporary(std::string& path_template,
                               std::unique_ptr<NewFile>& file) override {
    const std::string pattern = path_template;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A cleanup elsewhere may take the lock of a file just made before this
    // does, and remove it: then make another.
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::string path = pattern;
      const int fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) return base::FromErrno(errno, pattern);
      struct stat st;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        if (::fchmod(fd, 0666 & ~mask) != 0) {
          const int err = errno;
          ::close(fd);
          ::unlink(path.c_str());
          return base::FromErrno(err, path);
        }
        path_template = path;
        file = std::make_unique<PosixTemporaryFile>(fd, std::move(path));
        return base::Status::Ok();
      }
      ::close(fd);
    }
    return base::Status(base::kDeviceIoError, pattern + ": another process keeps removing it");
  }

  base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) override {
    const char* base = ::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                       std::string(prefix) + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return base::FromErrno(errno, path);
    dir = std::move(path);
    return base::Status::Ok();
  }

  base::Status Remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::FromErrno(errno, path);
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
    base::Status status;
    if (::fsync(fd) != 0) status = base::FromErrno(errno, dir);
    ::close(fd);
    return status;
  }

 private:
  // O_EXCL refuses any existing name, a link included, so nothing is
  // written through one; `mode` is narrowed by the umask.
  static base::Status CreateNewWithMode(const std::string& path, mode_t mode,
                                        std::unique_ptr<NewFile>& file) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return base::FromErrno(errno, path);
    file = std::make_unique<PosixNewFile>(fd, path, std::string(), path);
    return base::Status::Ok();
  }
};

}  // namespace

FileSystem& RealFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace platform
