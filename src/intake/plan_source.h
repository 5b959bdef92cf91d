// One source read and checked for a build's plan: opened through its
// folder, hashed, its article parsed, and the problems that set it aside.
// PlanBuild's readers call these on one thread or on many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "intake/build_plan.h"
#include "intake/intake.h"
#include "intake/source_files.h"
#include "platform/file_system.h"

namespace intake {

inline constexpr int64_t kWholeFile = -2;

// Reads `length` bytes at `offset` of `path` into `bytes`. A length of
// kWholeFile reads everything from `offset`.
base::Status ReadFile(platform::FileSystem& files, const std::string& path, int64_t offset,
                      int64_t length, std::string& bytes);

// Reads the file at `path` in pieces, so a large file costs no memory:
// `plain` when nothing in it needs converting (no byte above 127 and no CR
// LF pair), and the hash of its bytes.
base::Status ScanFile(platform::FileSystem& fs, const std::string& path, int64_t size, bool& plain,
                      uint64_t& hash);

// One source as read and checked: its fields, and its body unless it is
// read only when written (body_offset at or above 0: the body is
// body_length bytes of the file from there, as they stand); and what the
// collection is to remember of its file.
struct Planned {
  Article article;
  bool parsed = false;  // false: refused or skipped, its problems appended
  // Not refused, but no article: set aside for this reason (0: none).
  uint8_t passed_over = 0;
  int64_t body_offset = -1;
  int64_t body_length = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  uint64_t hash = 0;
};

// Opens the sources of a list through their folders, the last folder held
// open: the list keeps each folder's files together.
class SourceOpener {
 public:
  SourceOpener(platform::FileSystem& fs, const SourceFiles& files) : fs_(fs), files_(files) {}

  // Opens file `i` of the list, with its size and time in `info`.
  base::Status Open(std::size_t i, std::unique_ptr<platform::File>& file,
                    platform::FileInfo& info) {
    if (directory_ == nullptr || folder_ != files_.FolderOf(i)) {
      directory_.reset();
      folder_ = files_.FolderOf(i);
      // A folder that cannot be held open is read by path, so that each of
      // its files says why it cannot be read.
      if (!fs_.OpenDirectory(files_.Dir(i), directory_).ok()) {
        RETURN_IF_ERROR(fs_.FileSystem::OpenDirectory(files_.Dir(i), directory_));
      }
    }
    return directory_->OpenFile(files_.Name(i), file, info);
  }

 private:
  platform::FileSystem& fs_;
  const SourceFiles& files_;
  uint32_t folder_ = 0;
  std::unique_ptr<platform::Directory> directory_;
};

// Reads and parses source `index` (at `path`) into `source`; a refused or
// skipped source is left unparsed, with its problems appended. A source
// past the size limit is refused before it is read, whatever its format:
// its body is held whole when the collection is written, so the limit is
// what bounds the memory a build takes. Within it, a large header-format
// source whose body is copied as it stands has only its head read until
// then; any other source is read whole, up to what a text file can hold.
// Fails only when the file cannot be read.
base::Status PlanOne(platform::FileSystem& fs, SourceOpener& opener, std::size_t index,
                     const std::string& path, bool unknown_kind, Planned& source,
                     const SourceOptions& options, std::string& bytes, PlanReport& report);

// A digest of an article's fields as parsed, so that a source parsed again
// when written can be told from one that changed, with no copy of them kept.
uint64_t FieldsHash(const Article& article);

// Under keep_going, the problems appended to `errors` since `before` are
// those of one source left out.
bool SetAside(PlanReport& report, std::size_t before, bool keep_going);

}  // namespace intake
