#include "store/collection_updater.h"

#include <vector>

#include "base/article_number.h"
#include "base/text.h"
#include "store/change_outcome.h"
#include "store/collection_check.h"
#include "store/fingerprint.h"
#include "store/isam_writer.h"
#include "store/pair_check.h"
#include "store/title_index_writer.h"

namespace store {
namespace {

// Every stored NUM that means the number of `num`: a collection keeps the
// digits as written, and 42, 042 ... 000042 are all Q42 to a reader. A NUM
// that is no number stands for itself.
std::vector<std::string> StoredForms(std::string_view num) {
  const std::string digits = base::Trim(num);
  if (!base::IsArticleNumber(digits)) return {NumKey(num)};
  std::vector<std::string> forms;
  for (const std::string& form : base::NumberForms(base::NumberValue(digits))) {
    forms.push_back(NumKey(form));
  }
  return forms;
}

base::Status NoChange() { return base::Status(base::kIllegalFunctionCall, "no change under way"); }

}  // namespace

struct CollectionUpdater::Writer : IsamWriterHandle {};

NamedWriter* CollectionUpdater::named() { return writer_ == nullptr ? nullptr : writer_->Named(); }

CollectionUpdater::CollectionUpdater(std::string library_path, platform::FileSystem& files)
    : library_path_(std::move(library_path)), files_(&files), lock_(files) {}

CollectionUpdater::~CollectionUpdater() { Abandon(); }

base::Status CollectionUpdater::Begin(const std::string& dir, const TableLook& look) {
  RETURN_IF_ERROR(Look(dir, look));
  return OpenChange();
}

base::Status CollectionUpdater::Look(const std::string& dir, const TableLook& look) {
  if (writer_ != nullptr || looked_) {
    return base::Status(base::kIllegalFunctionCall, "a change is already under way");
  }
  RETURN_IF_ERROR(internal::LoadIsam(library_path_, api_));
  dir_ = Shown(dir);
  internal::NoteChangeBegins(dir_);
  platform::FileInfo where;
  if (!files_->Look(dir_, platform::Follow::kLinks, where).ok() || !where.exists) {
    // No directory, no collection: say so as a reader would.
    std::unique_ptr<Engine> engine = EngineFor(library_path_);
    RETURN_IF_ERROR(OpenMatchingTable(*engine, dir_, *files_));
  }
  RETURN_IF_ERROR(lock_.Acquire(dir_, library_path_));
  std::unique_ptr<Engine> engine = EngineFor(library_path_);
  base::Status status = OpenMatchingTable(*engine, dir_, *files_);
  if (status.ok() && look) status = look(*engine);
  engine->Close();
  if (!status.ok()) {
    // A damaged collection is refused as a change refuses it, whatever the
    // look met first.
    if (const base::Status checked = CheckBeforeWriting(dir_, Replaces::kNo, *files_);
        !checked.ok()) {
      status = checked;
    }
    Abandon();
    return status;
  }
  looked_ = true;
  return base::Status::Ok();
}

base::Status CollectionUpdater::OpenChange() {
  if (!looked_ || writer_ != nullptr) return NoChange();
  // Under the lock, so that what is checked is what the change starts from.
  base::Status status = CheckBeforeWriting(dir_, Replaces::kNo, *files_);
  if (status.ok()) status = OpenForChange(*api_, Join(dir_, kTextFileName));
  if (!status.ok()) Abandon();
  return status;
}

base::Status CollectionUpdater::OpenForChange(const TorvIsamApi& api,
                                              const std::string& text_path) {
  RETURN_IF_ERROR(files_->Open(text_path, platform::OpenMode::kReadWrite, text_));
  RETURN_IF_ERROR(text_->Size(text_end_));
  writer_ = std::make_unique<Writer>();
  writer_->api = &api;
  writer_->named = internal::MakeNamedWriter(api, writer_->handle);
  const std::vector<uint8_t> description = ArticleDescription();
  const std::string table(kArticleTable);
  return writer_->Check(api.open_database(Join(dir_, kDatabaseFile).c_str(), table.c_str(),
                                          description.data(), description.size(),
                                          &writer_->handle));
}

base::Status CollectionUpdater::Add(ArticleRecord record, std::string_view body, bool& replaced) {
  replaced = false;
  if (writer_ == nullptr || writer_->handle == nullptr) return NoChange();
  const int64_t start = text_end_ + static_cast<int64_t>(pending_.size());
  const int64_t size = static_cast<int64_t>(body.size());
  // A start equal to the limit is refused even for an empty body, because START would be
  // 2147483648, one more than a signed 32-bit field holds.
  if (start >= kMaxTextLength || size > kMaxTextLength - start) {
    return base::Status(base::kOverflow, "article " + base::Trim(Text(record.NUM)) + ": " +
                                             std::string(kTextFileName) + " would pass " +
                                             std::to_string(kMaxTextLength) + " bytes");
  }
  // Comes after the size check, so a refused article leaves the old one in place, and before the
  // insert, which it would otherwise undo.
  RETURN_IF_ERROR(Remove(Text(record.NUM), replaced));
  // START is 1-based and counts the waiting bodies: with 100 bytes in the file and 20 pending, the
  // next body gets 121.
  record.START = static_cast<int32_t>(start + 1);
  record.LENGTH = static_cast<int32_t>(size);
  const auto bytes = Bytes(record);
  RETURN_IF_ERROR(
      writer_->Check(writer_->api->insert(writer_->handle, bytes.data(), bytes.size())));
  pending_.append(body);
  title_change_.added.push_back(record);
  return base::Status::Ok();
}

base::Status CollectionUpdater::Remove(std::string_view num, bool& found) {
  found = false;
  if (writer_ == nullptr || writer_->handle == nullptr) return NoChange();
  for (const std::string& form : StoredForms(num)) {
    bool one = false;
    RETURN_IF_ERROR(RemoveForm(form, one));
    found = found || one;
  }
  return base::Status::Ok();
}

// Deletes the rows with exactly this key. A body already waiting in pending_ stays there, since
// dropping it would shift the START of those added after it.
base::Status CollectionUpdater::RemoveForm(const std::string& form, bool& found) {
  const std::string index(kNumIdx);
  uint64_t deleted = 0;
  RETURN_IF_ERROR(writer_->Check(writer_->api->delete_equal(writer_->handle, index.c_str(),
                                                            form.data(), form.size(), &deleted)));
  found = deleted != 0;
  // An article this change added is gone from the table again, and the
  // index drops every row it had of the number.
  std::erase_if(title_change_.added, [&](const ArticleRecord& r) { return Text(r.NUM) == form; });
  if (found) title_change_.removed.insert(form);
  return base::Status::Ok();
}

// The bodies go on disk, synced, before the table that points at them;
// `length` is the text's new recorded length.
base::Status CollectionUpdater::AppendBodies(int64_t& length) {
  length = text_end_ + static_cast<int64_t>(pending_.size());
  if (!pending_.empty()) {
    RETURN_IF_ERROR(text_->WriteAt(text_end_, pending_));
    RETURN_IF_ERROR(text_->Sync());
  }
  return base::Status::Ok();
}

base::Status CollectionUpdater::Commit() {
  if (writer_ == nullptr || writer_->handle == nullptr) return NoChange();
  internal::NoteCommitBegins(dir_);
  int64_t length = 0;
  uint64_t fingerprint = 0;
  base::Status status = AppendBodies(length);
  if (status.ok()) status = TextFingerprint(*text_, length, fingerprint);
  if (status.ok()) {
    status = writer_->Check(
        writer_->api->bind_text(writer_->handle, static_cast<uint64_t>(length), fingerprint));
  }
  if (status.ok()) {
    const TextBinding binding{true, length, fingerprint};
    status = KeepTitleIndex(*internal::MakeNamedWriter(*writer_->api, writer_->handle),
                            title_change_, binding);
  }
  if (status.ok()) status = writer_->Commit();
  // Failed, before the commit or in it (the engine's failed commit leaves
  // the table as it was), the table points into none of the appended
  // bytes: they go now, not at the next change.
  if (!status.ok() && !pending_.empty()) (void)text_->Truncate(text_end_);
  Abandon();
  return status;
}

void CollectionUpdater::Abandon() {
  looked_ = false;
  writer_.reset();
  text_.reset();
  pending_.clear();
  title_change_ = TitleIndexChange{};
  lock_.Release();
}

}  // namespace store
