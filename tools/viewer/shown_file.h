// The bytes the viewer shows: the file mapped read-only, so that its pages
// belong to the page cache and not to the viewer, and the kernel reads only
// those the screen and the searches touch. Input that cannot be mapped (a
// pipe, a terminal, a file that tells no size) is first copied into an
// unnamed temporary file and mapped from there, or kept in memory when no
// temporary file can be made.
//
// At most kMaxShownBytes are shown: a damaged article whose body claims
// gigabytes of zero fill must not be laid out whole. Past them a last line
// says what was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace viewer {

inline constexpr int64_t kMaxShownBytes = 16 * 1024 * 1024;

class ShownFile {
 public:
  ShownFile() = default;
  ~ShownFile();
  ShownFile(const ShownFile&) = delete;
  ShownFile& operator=(const ShownFile&) = delete;

  // Takes in the input open on `fd` from its start (the descriptor stays the
  // caller's). False with the reason in `error` ("Is a directory").
  bool Open(int fd, std::string* error);

  // The bytes shown, the note on what was left out included; valid while
  // this object lives.
  std::string_view bytes() const { return {data_, size_}; }

  // Gives the file's pages wholly inside bytes [from, to) back to the
  // kernel: they are read again from the page cache when next touched. For
  // bytes read once, as the layout reads them. Does nothing for input kept
  // in memory.
  void Release(size_t from, size_t to);

 private:
  // Maps `length` bytes of `fd` and, after them, `note` (a page of memory
  // of its own). False when the file cannot be mapped.
  bool Map(int fd, size_t length, const std::string& note);
  // Copies the input into a temporary file and maps that, else into memory.
  bool Copy(int fd, std::string* error);

  const char* data_ = "";
  size_t size_ = 0;
  void* map_ = nullptr;  // the whole mapping
  size_t map_size_ = 0;
  size_t file_bytes_ = 0;  // the part of the mapping that is the file's
  std::string memory_;     // the input when it could not be mapped
};

}  // namespace viewer
