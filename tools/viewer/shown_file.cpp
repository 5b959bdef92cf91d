#include "shown_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace viewer {
namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// A file no name leads to, in $TMPDIR or /tmp, gone when closed; -1 when
// none can be made.
int UnnamedTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') dir = "/tmp";
  const int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string name = std::string(dir) + "/pelmora-viewer-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the input; -1 on an
// error (errno says which).
ssize_t ReadFull(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

ShownFile::~ShownFile() {
  if (map_ != nullptr) munmap(map_, map_size_);
}

bool ShownFile::Open(int fd, std::string* error) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    const int64_t shown = std::min<int64_t>(st.st_size, kMaxShownBytes);
    std::string note;
    if (st.st_size > shown) {
      note = "\n[The remaining " + std::to_string(st.st_size - shown) +
             " bytes of this file are not shown]\n";
    }
    if (Map(fd, static_cast<size_t>(shown), note)) return true;
    // Some file systems cannot map: the bytes are read instead.
    if (lseek(fd, 0, SEEK_SET) < 0) {
      *error = std::strerror(errno);
      return false;
    }
  }
  return Copy(fd, error);
}

bool ShownFile::Map(int fd, size_t length, const std::string& note) {
  const size_t page = PageSize();
  if (note.empty()) {
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return false;
    map_ = map;
    map_size_ = length;
  } else {
    // The note goes on the page after the file's part, which ends on a page
    // boundary: memory of the size of both, the file mapped over its start.
    if (length % page != 0) return false;
    const size_t total = (length + note.size() + page - 1) / page * page;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    if (mmap(map, length, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
      munmap(map, total);
      return false;
    }
    std::memcpy(static_cast<char*>(map) + length, note.data(), note.size());
    map_ = map;
    map_size_ = total;
  }
  madvise(map_, length, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(map_);
  size_ = length + note.size();
  file_bytes_ = length;
  return true;
}

bool ShownFile::Copy(int fd, std::string* error) {
  const int spool = UnnamedTemporaryFile();
  std::string kept;  // without a temporary file, the bytes themselves
  size_t copied = 0;
  std::string buffer(1 << 16, '\0');
  bool more = false;
  for (;;) {
    const size_t room = static_cast<size_t>(kMaxShownBytes) - copied;
    // One byte past the limit tells whether anything was left out.
    const ssize_t got = ReadFull(fd, buffer.data(), std::min(buffer.size(), room + 1));
    if (got < 0) {
      *error = std::strerror(errno);
      if (spool >= 0) close(spool);
      return false;
    }
    const size_t taken = std::min(static_cast<size_t>(got), room);
    more = static_cast<size_t>(got) > room;
    if (spool >= 0) {
      if (!WriteAll(spool, buffer.data(), taken)) {
        *error = std::string("cannot keep a copy: ") + std::strerror(errno);
        close(spool);
        return false;
      }
    } else {
      kept.append(buffer.data(), taken);
    }
    copied += taken;
    if (got == 0 || more || copied == static_cast<size_t>(kMaxShownBytes)) {
      if (!more && copied == static_cast<size_t>(kMaxShownBytes)) {
        char probe;
        const ssize_t past = ReadFull(fd, &probe, 1);
        more = past > 0;
      }
      break;
    }
  }
  const std::string note = more ? "\n[The rest of this input, past its first " +
                                      std::to_string(kMaxShownBytes) + " bytes, is not shown]\n"
                                : "";
  if (spool >= 0) {
    const bool mapped = copied > 0 && Map(spool, copied, note);
    if (!mapped && copied > 0) {
      // The copy is there but cannot be mapped: read it back.
      kept.resize(copied);
      if (pread(spool, kept.data(), copied, 0) != static_cast<ssize_t>(copied)) {
        *error = std::strerror(errno);
        close(spool);
        return false;
      }
    }
    close(spool);
    if (mapped) return true;
  }
  memory_ = std::move(kept) + note;
  data_ = memory_.data();
  size_ = memory_.size();
  return true;
}

void ShownFile::Release(size_t from, size_t to) {
  if (map_ == nullptr) return;
  const size_t page = PageSize();
  const size_t begin = (from + page - 1) / page * page;
  const size_t end = std::min(to, file_bytes_) / page * page;
  if (begin < end) madvise(static_cast<char*>(map_) + begin, end - begin, MADV_DONTNEED);
}

}  // namespace viewer
