#include "store/text_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace store {
namespace {

std::atomic<bool> leave_maps_to_exit{false};

// The text over a file of the file system, read by position or mapped.
class FileText final : public TextFile {
 public:
  FileText(std::unique_ptr<platform::File> file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}
  ~FileText() override {
    // The file, its map with it, stays for the process's exit to free.
    if (leave_maps_to_exit.load(std::memory_order_relaxed)) (void)file_.release();
  }

  base::Status Read(int64_t position, std::span<char> buffer) override {
    if (position < 1) {
      return base::Status(base::kBadRecordNumber, path_ + ": position " + std::to_string(position));
    }
    std::size_t got = 0;
    RETURN_IF_ERROR(file_->ReadAt(position - 1, buffer, got));
    // Past the end of the file the rest reads as zero bytes.
    std::memset(buffer.data() + got, 0, buffer.size() - got);
    return base::Status::Ok();
  }

  base::Status Length(int64_t& length) override { return file_->Size(length); }

  base::Status View(std::string_view& bytes) override { return file_->Map(bytes); }

  base::Status AppendTo(platform::NewFile& out, int64_t offset, int64_t length) override {
    return out.AppendFrom(*file_, offset, length);
  }

 private:
  std::unique_ptr<platform::File> file_;
  std::string path_;
};

base::Status Wrap(base::Status opened, std::unique_ptr<platform::File> file,
                  const std::string& path, std::unique_ptr<TextFile>& text) {
  RETURN_IF_ERROR(opened);
  text = std::make_unique<FileText>(std::move(file), path);
  return base::Status::Ok();
}

}  // namespace

base::Status TextFile::AppendTo(platform::NewFile& out, int64_t offset, int64_t length) {
  constexpr int64_t kPiece = int64_t{1} << 20;
  std::string piece;
  while (length > 0) {
    piece.resize(static_cast<std::size_t>(std::min(length, kPiece)));
    RETURN_IF_ERROR(Read(offset + 1, piece));
    RETURN_IF_ERROR(out.Append(piece));
    offset += static_cast<int64_t>(piece.size());
    length -= static_cast<int64_t>(piece.size());
  }
  return base::Status::Ok();
}

void LeaveTextMapsToExit() { leave_maps_to_exit.store(true, std::memory_order_relaxed); }

base::Status OpenTextFile(const std::string& path, std::unique_ptr<TextFile>& text,
                          platform::FileSystem& files) {
  std::unique_ptr<platform::File> file;
  const base::Status writable = files.Open(path, platform::OpenMode::kCreate, file);
  if (writable.code() != base::kPermissionDenied)
    return Wrap(writable, std::move(file), path, text);
  const base::Status readable = files.Open(path, platform::OpenMode::kRead, file);
  // Missing and not creatable: the refusal to create is the real story.
  if (readable.code() == base::kFileNotFound) return writable;
  return Wrap(readable, std::move(file), path, text);
}

base::Status OpenTextFileReadOnly(const std::string& path, std::unique_ptr<TextFile>& text,
                                  platform::FileSystem& files) {
  std::unique_ptr<platform::File> file;
  const base::Status opened = files.Open(path, platform::OpenMode::kRead, file);
  return Wrap(opened, std::move(file), path, text);
}

}  // namespace store
