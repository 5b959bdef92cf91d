// What every file system shares, built only from its own operations, so the
// fake sees each step of a replacement (the sync, the rename, the directory
// sync) in the order the real one takes them.
#include "platform/file_system.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

base::Status NewFile::AppendFrom(File& source, int64_t offset, int64_t length) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string piece;
  while (length > 0) {
    piece.resize(static_cast<std::size_t>(std::min<int64_t>(length, kPiece)));
    std::size_t got = 0;
    RETURN_IF_ERROR(source.ReadAt(offset, piece, got));
    if (got == 0) return base::Status(base::kDeviceIoError, "a file ended before its copy did");
    piece.resize(got);
    RETURN_IF_ERROR(Append(piece));
    offset += static_cast<int64_t>(got);
    length -= static_cast<int64_t>(got);
  }
  return base::Status::Ok();
}

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A replacement: a temporary file beside the name, put under it at Finish.
class Replacement : public NewFile {
 public:
  Replacement(FileSystem& files, std::unique_ptr<NewFile> temp, std::string temp_path,
              std::string path)
      : files_(files),
        temp_(std::move(temp)),
        temp_path_(std::move(temp_path)),
        path_(std::move(path)) {}
  ~Replacement() override {
    if (temp_ != nullptr) Drop();
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  base::Status Append(std::string_view bytes) override {
    if (temp_ == nullptr) return Finished();
    return Shown(temp_->Append(bytes));
  }
  base::Status Sync() override {
    if (temp_ == nullptr) return Finished();
    return Shown(temp_->Sync());
  }

  // Whole on disk before it has the name, and the name durable after.
  base::Status Finish() override {
    if (temp_ == nullptr) return Finished();
    base::Status status = temp_->Sync();
    if (status.ok()) status = temp_->Finish();
    if (status.ok()) status = files_.Rename(temp_path_, path_);
    if (!status.ok()) {
      Drop();
      return Shown(std::move(status));
    }
    temp_.reset();
    return files_.SyncDirectory(DirectoryOf(path_));
  }

 private:
  void Drop() {
    (void)files_.Remove(temp_path_);
    temp_.reset();
  }
  base::Status Finished() const {
    return base::Status(base::kIllegalFunctionCall, path_ + ": already finished");
  }
  // Errors name the file the caller asked for, not the temporary one.
  base::Status Shown(base::Status status) const {
    if (status.ok()) return status;
    std::string detail = status.detail();
    if (detail.starts_with(temp_path_)) detail.replace(0, temp_path_.size(), path_);
    return base::Status(status.code(), std::move(detail));
  }

  FileSystem& files_;
  std::unique_ptr<NewFile> temp_;
  std::string temp_path_;
  std::string path_;
};

}  // namespace

base::Status FileSystem::CreateReplacement(const std::string& path,
                                           std::unique_ptr<NewFile>& file) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  if (name_at == path.size()) return base::Status(base::kBadFileName, path);
  std::string temp_path = path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp-XXXXXX";
  std::unique_ptr<NewFile> temp;
  const base::Status created = CreateTemporary(temp_path, temp);
  if (!created.ok()) {
    std::string detail = created.detail();
    const std::size_t colon = detail.find(": ");
    return base::Status(created.code(),
                        path + (colon == std::string::npos ? "" : detail.substr(colon)));
  }
  file = std::make_unique<Replacement>(*this, std::move(temp), std::move(temp_path), path);
  return base::Status::Ok();
}

base::Status ReadExactly(File& file, int64_t offset, std::span<char> out, std::string_view shown) {
  std::size_t got = 0;
  RETURN_IF_ERROR(file.ReadAt(offset, out, got));
  if (got < out.size()) {
    return base::Status(base::kDeviceIoError,
                        std::string(shown) + ": the file ends before the bytes it should hold");
  }
  return base::Status::Ok();
}

base::Status FileSystem::ListEntriesWithInfo(
    const std::string& dir,
    const std::function<void(std::string_view name, EntryKind kind, const FileInfo& info)>& visit) {
  // Built from the two calls every file system has: the listing first, as
  // a visit must not come inside another call of this file system.
  std::vector<std::pair<std::string, EntryKind>> entries;
  RETURN_IF_ERROR(ListEntries(dir, [&](std::string_view name, EntryKind kind) {
    entries.emplace_back(std::string(name), kind);
  }));
  const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
  for (const auto& [name, kind] : entries) {
    FileInfo info;
    RETURN_IF_ERROR(Look(prefix + name, Follow::kNoLinks, info));
    if (info.exists) visit(name, kind, info);
  }
  return base::Status::Ok();
}

namespace {

// A directory named by its path: each file is looked at and opened by
// the whole of its path, through the file system's own calls.
class PathDirectory : public Directory {
 public:
  PathDirectory(FileSystem& files, std::string prefix)
      : files_(files), prefix_(std::move(prefix)) {}

  base::Status OpenFile(std::string_view name, std::unique_ptr<File>& file,
                        FileInfo& info) override {
    const std::string path = prefix_ + std::string(name);
    RETURN_IF_ERROR(files_.Look(path, Follow::kLinks, info));
    RETURN_IF_ERROR(files_.Open(path, OpenMode::kRead, file));
    // The time as looked at before the open, the size of the file opened.
    return file->Size(info.size);
  }

 private:
  FileSystem& files_;
  const std::string prefix_;
};

}  // namespace

base::Status FileSystem::OpenDirectory(const std::string& prefix,
                                       std::unique_ptr<Directory>& directory) {
  directory = std::make_unique<PathDirectory>(*this, prefix);
  return base::Status::Ok();
}

base::Status FileSystem::RealPath(const std::string& path, std::string& real) {
  std::error_code error;
  real = std::filesystem::absolute(path, error).lexically_normal().string();
  if (real.size() > 1 && real.ends_with('/')) real.pop_back();
  if (error) return base::Status(base::kBadFileName, path + ": " + error.message());
  return base::Status::Ok();
}

}  // namespace platform
