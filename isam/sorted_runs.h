// The runs of an index too large to sort in memory: sorted entries spilled
// to an unnamed temporary file beside the database and merged back in key
// order (isam/index_build.cpp).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "isam/failure.h"

namespace torvisam::sorted_runs {

// An unnamed temporary file beside the database, gone once closed, that
// only grows: runs are appended and read back by position.
class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile() {
    if (fd_ >= 0) close(fd_);
  }

  int Open(const std::string& database) {
    const size_t slash = database.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : database.substr(0, slash);
    name_ = "a temporary file in " + dir;
    fd_ = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      // A file system without unnamed files: a named one, unlinked at once.
      std::string path = dir + "/.torvisam-sort-XXXXXX";
      fd_ = mkostemp(path.data(), O_CLOEXEC);
      if (fd_ < 0) return FromLmdb(errno, name_);
      unlink(path.c_str());
    }
    return kOk;
  }

  uint64_t size() const { return size_; }

  int Append(const char* data, size_t length) {
    while (length > 0) {
      const ssize_t n = pwrite(fd_, data, length, static_cast<off_t>(size_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromLmdb(errno, name_);
      data += n;
      length -= static_cast<size_t>(n);
      size_ += static_cast<uint64_t>(n);
    }
    return kOk;
  }

  int Read(uint64_t offset, char* data, size_t length) const {
    while (length > 0) {
      const ssize_t n = pread(fd_, data, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FromLmdb(errno, name_);
      if (n == 0) return Fail(kDeviceIoError, name_ + " ended early");
      data += n;
      length -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return kOk;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string name_;
};

// A sorted run in the file: `entries` entries from byte `offset`.
struct Run {
  uint64_t offset = 0;
  uint64_t entries = 0;
};

// Writes entries to the end of the file through a buffer.
class RunWriter {
 public:
  RunWriter(SpillFile& file, std::vector<char>& buffer, size_t entry_length)
      : file_(file), buffer_(buffer), entry_length_(entry_length) {}

  int Add(const char* entry) {
    if (used_ + entry_length_ > buffer_.size()) {
      const int code = Flush();
      if (code != kOk) return code;
    }
    std::memcpy(buffer_.data() + used_, entry, entry_length_);
    used_ += entry_length_;
    return kOk;
  }

  int Flush() {
    const int code = file_.Append(buffer_.data(), used_);
    used_ = 0;
    return code;
  }

 private:
  SpillFile& file_;
  std::vector<char>& buffer_;
  size_t entry_length_;
  size_t used_ = 0;
};

// Reads one run back a piece at a time into its share of the merge buffer.
class RunReader {
 public:
  RunReader(const SpillFile& file, Run run, size_t entry_length, char* buffer, size_t capacity)
      : file_(file),
        next_offset_(run.offset),
        left_(run.entries),
        entry_length_(entry_length),
        buffer_(buffer),
        capacity_(capacity) {}

  bool done() const { return at_ == filled_; }
  const char* entry() const { return buffer_ + at_ * entry_length_; }

  // Moves to the next entry, reading the next piece when this one is used up.
  int Next() {
    if (++at_ < filled_) return kOk;
    return Fill();
  }

  int Fill() {
    at_ = 0;
    filled_ = static_cast<size_t>(std::min<uint64_t>(capacity_, left_));
    left_ -= filled_;
    const int code = file_.Read(next_offset_, buffer_, filled_ * entry_length_);
    next_offset_ += filled_ * entry_length_;
    return code;
  }

 private:
  const SpillFile& file_;
  uint64_t next_offset_;
  uint64_t left_;
  size_t entry_length_;
  char* buffer_;
  size_t capacity_;  // entries
  size_t at_ = 0;
  size_t filled_ = 0;
};

// Merges `runs` through `buffer`, shared out among them, calling
// emit(entry) for each entry in key order.
template <typename Emit>
int MergeRuns(const SpillFile& file, const std::vector<Run>& runs, size_t entry_length,
              size_t key_length, std::vector<char>& buffer, Emit emit) {
  const size_t share = buffer.size() / entry_length / runs.size();
  std::vector<RunReader> readers;
  readers.reserve(runs.size());
  std::vector<size_t> heap;
  for (const Run& run : runs) {
    readers.emplace_back(file, run, entry_length,
                         buffer.data() + readers.size() * share * entry_length, share);
    const int code = readers.back().Fill();
    if (code != kOk) return code;
    if (!readers.back().done()) heap.push_back(readers.size() - 1);
  }
  // A min-heap of the readers by their current key.
  const auto later = [&](size_t a, size_t b) {
    return std::memcmp(readers[a].entry(), readers[b].entry(), key_length) > 0;
  };
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    RunReader& reader = readers[heap.back()];
    int code = emit(reader.entry());
    if (code == kOk) code = reader.Next();
    if (code != kOk) return code;
    if (reader.done()) {
      heap.pop_back();
    } else {
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
  return kOk;
}

}  // namespace torvisam::sorted_runs
