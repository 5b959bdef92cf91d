#include "store/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace store {
namespace {

std::atomic<bool> leave_maps_to_exit{false};

class PosixTextFile final : public TextFile {
 public:
  PosixTextFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixTextFile() override {
    if (map_ != nullptr && !leave_maps_to_exit.load(std::memory_order_relaxed)) {
      munmap(map_, map_length_);
    }
    close(fd_);
  }

  base::Status Read(int64_t position, std::span<char> buffer) override {
    if (position < 1) {
      return base::Status(base::kBadRecordNumber, path_ + ": position " + std::to_string(position));
    }
    size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = pread(fd_, buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(position - 1 + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::FromErrno(errno, path_);
      }
      if (n == 0) break;  // the end of the file: the rest reads as zero bytes
      done += static_cast<size_t>(n);
    }
    std::memset(buffer.data() + done, 0, buffer.size() - done);
    return base::Status::Ok();
  }

  base::Status Length(int64_t& length) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return base::FromErrno(errno, path_);
    length = st.st_size;
    return base::Status::Ok();
  }

  base::Status View(std::string_view& bytes) override {
    if (map_ == nullptr) {
      int64_t length = 0;
      RETURN_IF_ERROR(Length(length));
      if (length == 0) {
        bytes = {};
        return base::Status::Ok();
      }
      void* map = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) return base::FromErrno(errno, path_);
      madvise(map, static_cast<size_t>(length), MADV_SEQUENTIAL);
      map_ = map;
      map_length_ = static_cast<size_t>(length);
    }
    bytes = std::string_view(static_cast<const char*>(map_), map_length_);
    return base::Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
  void* map_ = nullptr;
  size_t map_length_ = 0;
};

bool RefusedAccess(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

// Every open passes O_NONBLOCK so that a FIFO planted under the name is
// refused here instead of blocking the open until a writer comes; a regular
// file reads the same either way.
base::Status Wrap(int fd, const std::string& path, std::unique_ptr<TextFile>& file) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return base::FromErrno(err, path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return base::Status(base::kBadFileName, path + ": not a regular file");
  }
  file = std::make_unique<PosixTextFile>(fd, path);
  return base::Status::Ok();
}

}  // namespace

void LeaveTextMapsToExit() { leave_maps_to_exit.store(true, std::memory_order_relaxed); }

base::Status OpenTextFile(const std::string& path, std::unique_ptr<TextFile>& file) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0 && RefusedAccess(errno)) {
    const int refused = errno;
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Missing and not creatable: the refusal to create is the real story.
    if (fd < 0) return base::FromErrno(errno == ENOENT ? refused : errno, path);
  }
  if (fd < 0) return base::FromErrno(errno, path);
  return Wrap(fd, path, file);
}

base::Status OpenTextFileReadOnly(const std::string& path, std::unique_ptr<TextFile>& file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::FromErrno(errno, path);
  return Wrap(fd, path, file);
}

}  // namespace store
