#include "intake/plan_file.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/text.h"
#include "intake/encoding.h"
#include "intake/folder_config.h"
#include "intake/plan_source.h"
#include "intake/source.h"
#include "platform/file_system.h"
#include "platform/temporary_directory.h"

namespace intake {
namespace {

// An unnamed file for the plan's records, gone once closed: in `preferred`
// when that is a directory that takes one, else in the temporary directory
// ($TMPDIR or /tmp, read at start-up).
// `where` names the directory tried last when none can be made.
base::Status OpenTemporary(platform::FileSystem& fs, const std::string& preferred,
                           std::unique_ptr<platform::File>& file, std::string& where) {
  std::vector<std::string> dirs;
  platform::FileInfo info;
  if (!preferred.empty() && fs.Look(preferred, platform::Follow::kLinks, info).ok() &&
      info.directory) {
    dirs.push_back(preferred);
  }
  dirs.push_back(platform::TemporaryDirectory());
  base::Status status;
  for (const std::string& dir : dirs) {
    where = dir;
    status = fs.CreateUnnamed(dir, file);
    if (status.ok()) return status;
  }
  return status;
}

base::Status ReadAt(platform::File& file, uint64_t offset, char* bytes, std::size_t length) {
  return platform::ReadExactly(file, static_cast<int64_t>(offset), std::span<char>(bytes, length),
                               "a temporary file");
}

}  // namespace

base::Status BuildPlan::ReadSlot(uint64_t at, Slot& into) const {
  return ReadAt(*slots_, at, reinterpret_cast<char*>(&into), sizeof(Slot));
}

base::Status BuildPlan::ReadKept(uint64_t at, char* bytes, std::size_t length) const {
  if (!slots_map_.empty()) {
    if (at > slots_map_.size() || length > slots_map_.size() - at) {
      return base::Status(base::kDeviceIoError, "a temporary file ends before its records");
    }
    std::memcpy(bytes, slots_map_.data() + at, length);
    return base::Status::Ok();
  }
  constexpr std::size_t kBlock = 4 << 20;
  // Out of order (numbers that do not follow the files' order), only what
  // an article mostly takes is read ahead.
  constexpr std::size_t kSmallBlock = 8 << 10;
  const uint64_t block_end = block_at_ + block_.size();
  if (at < block_at_ || at + length > block_end) {
    // A body as large as a block is read where it lies.
    if (length >= kBlock / 2) return ReadAt(*slots_, at, bytes, length);
    const bool onwards = at >= block_end && at < block_end + kBlock;
    block_.resize(std::max(length, onwards ? kBlock : kSmallBlock));
    std::size_t got = 0;
    const base::Status read = slots_->ReadAt(static_cast<int64_t>(at), block_, got);
    block_.resize(read.ok() ? got : 0);
    block_at_ = at;
    RETURN_IF_ERROR(read);
    if (got < length) return ReadAt(*slots_, at, bytes, length);  // says where it ends
  }
  std::memcpy(bytes, block_.data() + (at - block_at_), length);
  return base::Status::Ok();
}

base::Status BuildPlan::SourceOf(const Entry& entry, const Slot& slot, KnownSource& source) const {
  source = {entry.number, slot.size, slot.mtime_ns, slot.hash, {}};
  source.origin_url.resize(slot.origin_length);
  return ReadKept(entry.slot + sizeof(Slot), source.origin_url.data(), slot.origin_length);
}

base::Status BuildPlan::Source(std::size_t i, KnownSource& source) const {
  Slot slot;
  RETURN_IF_ERROR(ReadKept(articles_[i].slot, reinterpret_cast<char*>(&slot), sizeof(Slot)));
  return SourceOf(articles_[i], slot, source);
}

std::vector<uint32_t> BuildPlan::InFileOrder() const {
  constexpr uint32_t kNone = ~uint32_t{0};
  std::vector<uint32_t> at_file(files_.size(), kNone);
  for (std::size_t i = 0; i < articles_.size(); ++i) {
    at_file[articles_[i].file] = static_cast<uint32_t>(i);
  }
  std::erase(at_file, kNone);
  return at_file;
}

base::Status BuildPlan::Read(std::size_t i, const SourceOptions& options,
                             store::ArticleRecord& record, std::string& body,
                             KnownSource* source) const {
  const Entry& entry = articles_[i];
  Slot slot;
  RETURN_IF_ERROR(ReadKept(entry.slot, reinterpret_cast<char*>(&slot), sizeof(Slot)));
  record = slot.record;
  // A source that named no number was numbered after it was read.
  if (base::Trim(store::Text(record.NUM)).empty()) {
    store::SetText(record.NUM, store::NumKey(std::to_string(entry.number)));
  }
  if (source != nullptr) RETURN_IF_ERROR(SourceOf(entry, slot, *source));
  if (slot.body_follows != 0) {
    body.resize(static_cast<std::size_t>(entry.body_length));
    return ReadKept(slot.kept_at, body.data(), body.size());
  }
  const std::string path = files_.Path(entry.file);
  if (slot.body_offset >= 0) return ReadFile(*fs_, path, slot.body_offset, entry.body_length, body);
  std::string bytes;
  RETURN_IF_ERROR(ReadFile(*fs_, path, 0, kWholeFile, bytes));
  Article article;
  std::vector<SourceProblem> ignored_errors;
  std::vector<SourceProblem> ignored_warnings;
  const SourceOutcome outcome =
      ParseArticle(path, bytes, OptionsForFolder(options, files_.Defaults(entry.file)), article,
                   ignored_errors, ignored_warnings);
  body = std::move(article.body);
  if (outcome != SourceOutcome::kArticle || FieldsHash(article) != slot.fields_hash ||
      article.number_line != slot.number_line || article.body_line != slot.body_line ||
      static_cast<int64_t>(body.size()) != entry.body_length) {
    return base::Status(base::kDeviceIoError,
                        path + ": the file changed while the collection was written");
  }
  return base::Status::Ok();
}

bool PlanWriter::Open(const std::string& temp_dir) {
  const base::Status made = OpenTemporary(*plan_.fs_, temp_dir, plan_.slots_, where_);
  if (!made.ok())
    report_.errors.push_back({where_, 0, "cannot make a temporary file: " + Describe(made)});
  return made.ok();
}

bool PlanWriter::Append(std::string_view bytes) {
  if (bytes.size() >= kBuffer) {
    // A large body goes straight to the file, not through a copy.
    return Flush() && Write(bytes);
  }
  buffer_ += bytes;
  return buffer_.size() < kBuffer || Flush();
}

bool PlanWriter::Flush() {
  const bool written = Write(buffer_);
  buffer_.clear();
  return written;
}

bool PlanWriter::Retitle(const BuildPlan::Entry& entry, std::string_view title) {
  BuildPlan::Slot slot;
  if (!ReadSlot(entry, slot)) return false;
  store::SetText(slot.record.TITLE, title);
  return Write(entry.slot, std::string_view(reinterpret_cast<const char*>(&slot), sizeof(slot)));
}

bool PlanWriter::ReadSlot(const BuildPlan::Entry& entry, BuildPlan::Slot& slot) {
  const base::Status read = plan_.ReadSlot(entry.slot, slot);
  if (!read.ok()) {
    report_.errors.push_back({where_, 0, "cannot read a temporary file: " + Describe(read)});
  }
  return read.ok();
}

base::Status PlanWriter::WriteAt(uint64_t at, std::string_view bytes) {
  return plan_.slots_->WriteAt(static_cast<int64_t>(at), bytes);
}

void PlanWriter::Failed(const base::Status& failure) {
  report_.errors.push_back({where_, 0, "cannot write a temporary file: " + Describe(failure)});
}

bool PlanWriter::DropKeptBody(uint64_t slot) {
  const uint8_t none = 0;
  return Write(slot + offsetof(BuildPlan::Slot, body_follows),
               std::string_view(reinterpret_cast<const char*>(&none), 1));
}

bool PlanWriter::Write(std::string_view bytes) {
  if (!Write(flushed_, bytes)) return false;
  flushed_ += bytes.size();
  return true;
}

bool PlanWriter::Write(uint64_t at, std::string_view bytes) {
  const base::Status written = plan_.slots_->WriteAt(static_cast<int64_t>(at), bytes);
  if (!written.ok()) {
    report_.errors.push_back({where_, 0, "cannot write a temporary file: " + Describe(written)});
  }
  return written.ok();
}

}  // namespace intake
