// The article text file: bodies back to back, addressed by 1-based byte
// position. The program never writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"

namespace store {

class TextFile {
 public:
  virtual ~TextFile() = default;
  // Reads buffer.size() bytes starting at 1-based `position`; what lies past
  // the end of the file comes back as zero bytes (no error). A position below
  // 1 is kBadRecordNumber, even for an empty buffer.
  virtual base::Status Read(int64_t position, std::span<char> buffer) = 0;
  // The number of bytes in the file.
  virtual base::Status Length(int64_t& length) = 0;
  // The whole file as one read-only view (memory-mapped), valid until the
  // file is closed; empty for an empty file.
  virtual base::Status View(std::string_view& bytes) = 0;
  // Appends `length` bytes from 0-based `offset` to `out`, inside the
  // kernel where the file systems allow it (NewFile::AppendFrom).
  virtual base::Status AppendTo(platform::NewFile& out, int64_t offset, int64_t length);
};

// Opens `path` read-write, falling back to read-only; creates an empty file
// when it does not exist. Fails with the system's error (kPermissionDenied
// when it can be neither opened nor created, kBadFileName for a directory).
base::Status OpenTextFile(const std::string& path, std::unique_ptr<TextFile>& file,
                          platform::FileSystem& files = platform::RealFileSystem());

// Opens an existing `path` read-only and creates nothing (kFileNotFound when
// it is missing): for tools that only look at a collection.
base::Status OpenTextFileReadOnly(const std::string& path, std::unique_ptr<TextFile>& file,
                                  platform::FileSystem& files = platform::RealFileSystem());

// From now on a text file that closes leaves its map for the process's exit
// to free: unmapping a map of a gigabyte that many threads touched costs more
// than the scan that read it, and a process on its way out gains nothing by
// it. For the way out only: a running program that opens a changed
// collection again must unmap the old text.
void LeaveTextMapsToExit();

// The open text file (file 2), from start-up to exit.
inline std::unique_ptr<TextFile> ArticleText;

}  // namespace store
