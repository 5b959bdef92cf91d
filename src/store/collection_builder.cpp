#include "store/collection_builder.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "base/text.h"
#include "store/background_append.h"
#include "store/change_outcome.h"
#include "store/collection_check.h"
#include "store/fingerprint.h"
#include "store/isam_writer.h"
#include "store/signal_block.h"
#include "store/temporary_sweep.h"
#include "store/title_index_writer.h"

namespace store {
namespace {

constexpr size_t kWriteChunk = size_t{1} << 20;
// AddFrom's bodies: back-to-back ones are copied in pieces of up to
// kCopyChunk bytes, so the copy runs beside the records; a run shorter
// than kMinCopy goes through memory.
constexpr int64_t kCopyChunk = int64_t{64} << 20;
constexpr size_t kMinCopy = size_t{64} << 10;

bool Exists(platform::FileSystem& files, const std::string& path) {
  platform::FileInfo info;
  return files.Look(path, platform::Follow::kNoLinks, info).ok() && info.exists;
}

}  // namespace

struct CollectionBuilder::Writer : IsamWriterHandle {};

NamedWriter* CollectionBuilder::named() { return writer_ == nullptr ? nullptr : writer_->Named(); }

CollectionBuilder::CollectionBuilder(std::string library_path, platform::FileSystem& files)
    : library_path_(std::move(library_path)), files_(&files) {}

CollectionBuilder::~CollectionBuilder() { Abandon(); }

base::Status CollectionBuilder::Begin(const std::string& dir) {
  return BeginOver(dir, OldCollection::kChecked);
}

base::Status CollectionBuilder::BeginSalvage(const std::string& dir) {
  return BeginOver(dir, OldCollection::kSalvaged);
}

base::Status CollectionBuilder::BeginCheckedByCaller(const std::string& dir) {
  return BeginOver(dir, OldCollection::kCheckedByCaller);
}

base::Status CollectionBuilder::BeginOver(const std::string& dir, OldCollection old) {
  if (writer_ != nullptr || text_file_ != nullptr) {
    return base::Status(base::kIllegalFunctionCall, "a build is already under way");
  }
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path_, api));
  dir_ = Shown(dir);
  internal::NoteChangeBegins(dir_);
  // Nothing is built over, or from, a collection the check refuses; one
  // that does not open at all is replaced, as nothing of it is read.
  if (old == OldCollection::kChecked) {
    RETURN_IF_ERROR(CheckBeforeWriting(dir_, Replaces::kYes, *files_));
  } else if (old == OldCollection::kSalvaged) {
    internal::NoteStateBeforeChange(dir_, ReadCollectionState(dir_, nullptr, *files_));
  }
  if (old != OldCollection::kCheckedByCaller) RemoveAbandonedTemporaryFiles(dir_, *files_);
  RETURN_IF_ERROR(CreateFiles());
  text_append_ = std::make_unique<BackgroundAppend>(*text_file_);

  writer_ = std::make_unique<Writer>();
  writer_->api = api;
  writer_->named = internal::MakeNamedWriter(*api, writer_->handle);
  const std::vector<uint8_t> description = ArticleDescription();
  const std::string table(kArticleTable);
  const base::Status status =
      writer_->Check(api->create_database(temp_database_.c_str(), table.c_str(), description.data(),
                                          description.size(), 0, &writer_->handle));
  if (!status.ok()) {
    Abandon();
    return status;
  }
  record_count_ = 0;
  text_length_ = 0;
  places_text_ = -1;
  placed_ = false;
  placed_bytes_ = 0;
  place_failed_ = false;
  place_failure_ = base::Status::Ok();
  pending_.clear();
  copy_source_ = nullptr;
  copy_length_ = 0;
  head_.clear();
  tail_.clear();
  return base::Status::Ok();
}

// Both stay flocked while the build runs, so the next build's cleanup
// leaves them alone.
base::Status CollectionBuilder::CreateFiles() {
  std::string text_path = dir_ + "/.torvdb.dat.tmp-XXXXXX";
  std::string database_path = dir_ + "/.torvdb.mdb.tmp-XXXXXX";
  SignalBlock hold;
  RETURN_IF_ERROR(files_->CreateTemporary(text_path, text_file_));
  temp_text_ = text_path;
  const base::Status made = files_->CreateTemporary(database_path, database_file_);
  if (!made.ok()) {
    Abandon();
    return made;
  }
  temp_database_ = database_path;
  temp_lock_ = database_path + "-lock";
  return base::Status::Ok();
}

base::Status CollectionBuilder::CheckAdd(const ArticleRecord& record, int64_t size) const {
  if (writer_ == nullptr) return base::Status(base::kIllegalFunctionCall, "no build under way");
  // START must stay a signed 32-bit position, even for an empty last body.
  if (size > kMaxTextLength - text_length_ || text_length_ >= kMaxTextLength) {
    return base::Status(base::kOverflow, "article " + base::Trim(Text(record.NUM)) + ": " +
                                             std::string(kTextFileName) + " would pass " +
                                             std::to_string(kMaxTextLength) + " bytes");
  }
  return base::Status::Ok();
}

base::Status CollectionBuilder::InsertRecord(ArticleRecord& record, int64_t size) {
  record.START = static_cast<int32_t>(text_length_ + 1);
  record.LENGTH = static_cast<int32_t>(size);
  const auto bytes = Bytes(record);
  const base::Status status =
      writer_->Check(writer_->api->insert(writer_->handle, bytes.data(), bytes.size()));
  if (!status.ok()) return status;
  text_length_ += size;
  ++record_count_;
  return base::Status::Ok();
}

base::Status CollectionBuilder::Add(ArticleRecord record, std::string_view body) {
  const int64_t size = static_cast<int64_t>(body.size());
  RETURN_IF_ERROR(CheckAdd(record, size));
  if (placed_) return base::Status(base::kIllegalFunctionCall, "Add in a build of placed text");
  // The bodies of AddFrom before this one come first.
  base::Status status = FlushCopy();
  if (status.ok()) {
    pending_.append(body);
    if (pending_.size() >= kWriteChunk) status = Flush();
  }
  if (status.ok()) status = InsertRecord(record, size);
  if (!status.ok()) Abandon();
  return status;
}

base::Status CollectionBuilder::AddFrom(ArticleRecord record, std::string_view body,
                                        TextFile& source, int64_t offset) {
  const int64_t size = static_cast<int64_t>(body.size());
  RETURN_IF_ERROR(CheckAdd(record, size));
  if (placed_) return base::Status(base::kIllegalFunctionCall, "AddFrom in a build of placed text");
  base::Status status;
  if (size > 0) {
    const bool follows = copy_source_ == &source && offset == copy_offset_ + copy_length_ &&
                         body.data() == copy_view_ + copy_length_;
    if (!follows) {
      status = FlushCopy();
      copy_source_ = &source;
      copy_offset_ = offset;
      copy_length_ = 0;
      copy_view_ = body.data();
    }
    copy_length_ += size;
    if (status.ok() && copy_length_ >= kCopyChunk) status = FlushCopy();
  }
  if (status.ok()) status = InsertRecord(record, size);
  if (!status.ok()) Abandon();
  return status;
}

bool CollectionBuilder::PlacesText(int64_t length) {
  if (places_text_ < 0 && text_file_ != nullptr) {
    places_text_ = text_file_->WriteAt(0, {}).ok() ? 1 : 0;
    if (places_text_ == 1) {
      const base::Status extended = text_file_->Extend(length);
      if (!extended.ok() && extended.code() != base::kFeatureUnavailable) {
        place_failure_ = extended;
        place_failed_ = true;
      }
    }
  }
  return places_text_ == 1;
}

base::Status CollectionBuilder::PlaceText(int64_t at, std::string_view bytes) {
  base::Status status = text_file_ == nullptr
                            ? base::Status(base::kIllegalFunctionCall, "no build under way")
                            : text_file_->WriteAt(at, bytes);
  if (status.ok()) {
    placed_bytes_ += static_cast<int64_t>(bytes.size());
    return status;
  }
  const std::lock_guard<std::mutex> lock(place_failure_mutex_);
  if (!place_failed_) {
    place_failure_ = status;
    place_failed_ = true;
  }
  return status;
}

base::Status CollectionBuilder::AddPlaced(ArticleRecord record, int64_t length) {
  base::Status status = CheckAdd(record, length);
  if (!status.ok()) return status;
  if (!pending_.empty() || (!placed_ && text_length_ > 0)) {
    return base::Status(base::kIllegalFunctionCall, "AddPlaced in a build of added text");
  }
  placed_ = true;
  if (place_failed_) {
    const std::lock_guard<std::mutex> lock(place_failure_mutex_);
    status = place_failure_;
  }
  if (status.ok()) status = InsertRecord(record, length);
  if (!status.ok()) {
    // Not abandoned here: other threads may still be placing text. The
    // failure stands for every later call, and the builder's end removes
    // the files.
    const std::lock_guard<std::mutex> lock(place_failure_mutex_);
    if (!place_failed_) {
      place_failure_ = status;
      place_failed_ = true;
    }
  }
  return status;
}

// The text of a placed build was written out of order: its ends are read
// back once it is whole.
base::Status CollectionBuilder::PlacedFingerprint(uint64_t& fingerprint) {
  if (place_failed_) {
    const std::lock_guard<std::mutex> lock(place_failure_mutex_);
    return place_failure_;
  }
  if (placed_bytes_ != text_length_) {
    return base::Status(base::kIllegalFunctionCall,
                        temp_text_ + ": " + std::to_string(placed_bytes_.load()) +
                            " bytes of text placed for " + std::to_string(text_length_));
  }
  std::unique_ptr<platform::File> text;
  RETURN_IF_ERROR(files_->Open(temp_text_, platform::OpenMode::kRead, text));
  return TextFingerprint(*text, text_length_, fingerprint);
}

// Hands the bodies of AddFrom gathered so far on: a long piece is copied
// from its source by the appender, a short one (a body between gaps) goes
// with the bytes of Add, where a copy of its own would cost more than it
// saves. A piece that a later body may continue goes on from its end.
base::Status CollectionBuilder::FlushCopy() {
  if (copy_length_ == 0) return base::Status::Ok();
  const std::string_view bytes(copy_view_, static_cast<size_t>(copy_length_));
  const int64_t offset = copy_offset_;
  copy_offset_ += copy_length_;
  copy_view_ += copy_length_;
  copy_length_ = 0;
  if (bytes.size() < kMinCopy) {
    pending_.append(bytes);
    return pending_.size() >= kWriteChunk ? Flush() : base::Status::Ok();
  }
  RETURN_IF_ERROR(Flush());  // the bytes before these, in their place
  NoteEdges(bytes);
  return text_append_->AppendFrom(*copy_source_, offset, static_cast<int64_t>(bytes.size()));
}

// The ends of the text, for its fingerprint, from the next bytes of it.
void CollectionBuilder::NoteEdges(std::string_view bytes) {
  const size_t edge = static_cast<size_t>(kFingerprintEdge);
  if (head_.size() < edge) head_.append(bytes.substr(0, edge - head_.size()));
  if (bytes.size() >= edge) {
    tail_.assign(bytes.substr(bytes.size() - edge));
  } else {
    tail_.append(bytes);
    if (tail_.size() > edge) tail_.erase(0, tail_.size() - edge);
  }
}

base::Status CollectionBuilder::Flush() {
  if (pending_.empty()) return base::Status::Ok();
  NoteEdges(pending_);
  // The piece goes to the file on the appender's thread; pending_ comes
  // back empty, with room.
  return text_append_->Append(pending_);
}

base::Status CollectionBuilder::BuildIndexes() {
  struct IndexSpec {
    std::string_view name;
    const char* columns;
  };
  static constexpr IndexSpec kIndexes[] = {
      {kProductIdx, "PRODUCT,VER,OS,NUM"},
      {kStartIdx, "START"},
      {kNumIdx, "NUM"},
  };
  for (const IndexSpec& index : kIndexes) {
    const std::string name(index.name);
    RETURN_IF_ERROR(
        writer_->Check(writer_->api->create_index(writer_->handle, name.c_str(), index.columns)));
  }
  return base::Status::Ok();
}

base::Status CollectionBuilder::Commit(CollectionLock* held) {
  if (writer_ == nullptr) return base::Status(base::kIllegalFunctionCall, "no build under way");
  // The bodies are whole on disk before the table that points at them.
  // The text syncs on the appender's thread while the indexes are built.
  uint64_t fingerprint = 0;
  base::Status status;
  if (placed_) {
    status = PlacedFingerprint(fingerprint);
  } else {
    status = FlushCopy();
    if (status.ok()) status = Flush();
    fingerprint = FingerprintOf(text_length_, head_, tail_);
  }
  if (status.ok()) status = text_append_->SyncBehind();
  if (status.ok()) status = BuildIndexes();
  if (status.ok()) status = text_append_->Wait();
  if (status.ok()) status = text_file_->Finish();
  if (status.ok()) {
    status = writer_->Check(
        writer_->api->bind_text(writer_->handle, static_cast<uint64_t>(text_length_), fingerprint));
  }
  if (status.ok() && title_index_) {
    status = title_index_(*writer_->Named(), TextBinding{true, text_length_, fingerprint});
  }
  if (status.ok()) status = writer_->Commit();
  if (status.ok() && !title_index_) {
    status = WriteTitleIndex(temp_database_, library_path_, *files_);
  }
  // The engine's commit synced the table (the one sync it needs); this
  // keeps the file the build holds, name and flock, past Finish.
  if (status.ok()) status = database_file_->Finish();
  // From here the collection's own files change.
  if (status.ok()) internal::NoteCommitBegins(dir_);
  CollectionLock own(*files_);
  if (status.ok() && held == nullptr) {
    // Whatever an interrupted swap left is replaced below, so a collection
    // that cannot be put right is no reason to refuse a new one.
    status = own.Acquire(dir_, library_path_, /*replacing=*/true);
  }
  if (status.ok()) status = SwapIntoPlace();
  if (!status.ok()) {
    Abandon();
    return status;
  }
  writer_.reset();
  text_append_.reset();
  // The names are gone now, so the flocks guard nothing any more.
  text_file_.reset();
  database_file_.reset();
  return base::Status::Ok();
}

// The swap described atop collection.h, with the interrupting signals held
// off. The old table's lock file goes before the new table takes the name:
// a reader that joined it would read the new table by the old one's
// transaction numbers.
base::Status CollectionBuilder::SwapIntoPlace() {
  const std::string final_text = Join(dir_, kTextFileName);
  const std::string final_database = Join(dir_, kDatabaseFile);
  const std::string staged = Join(dir_, kStagedTextName);
  const std::string old_table = Join(dir_, kOldTableName);
  const std::string old_table_lock = old_table + "-lock";
  RETURN_IF_ERROR(files_->Remove(temp_lock_));

  SignalBlock hold;
  // The old table's second name comes first: a staged text beside a table
  // without one then means the table is the new one (a first build).
  RETURN_IF_ERROR(files_->Remove(old_table));
  RETURN_IF_ERROR(files_->Remove(old_table_lock));
  if (Exists(*files_, final_database)) RETURN_IF_ERROR(files_->Link(final_database, old_table));
  const auto undo = [&](const base::Status& status) {
    (void)files_->Remove(staged);
    (void)files_->Remove(old_table);
    return status;
  };
  base::Status status = files_->Rename(temp_text_, staged);
  if (!status.ok()) return undo(status);
  temp_text_.clear();
  status = files_->SyncDirectory(dir_);
  if (status.ok()) status = files_->Remove(final_database + "-lock");
  if (status.ok()) status = files_->Rename(temp_database_, final_database);
  if (!status.ok()) return undo(status);
  temp_database_.clear();
  temp_lock_.clear();
  // The new collection is the one from here: should this rename fail, the
  // next change rolls it forward and readers meanwhile read the old one.
  status = files_->Rename(staged, final_text);
  if (!status.ok()) {
    return base::Status(status.code(),
                        status.Message() +
                            " (the new collection is complete; the next change puts its text in "
                            "place)");
  }
  RETURN_IF_ERROR(files_->Remove(old_table));
  RETURN_IF_ERROR(files_->Remove(old_table_lock));
  return files_->SyncDirectory(dir_);
}

// Plain unlink, not the file system interface: a signal handler calls this.
void CollectionBuilder::RemoveTemporaryFiles() const noexcept {
  if (!temp_text_.empty()) unlink(temp_text_.c_str());
  if (!temp_database_.empty()) unlink(temp_database_.c_str());
  if (!temp_lock_.empty()) unlink(temp_lock_.c_str());
}

void CollectionBuilder::Abandon() {
  writer_.reset();       // closes the database before its file goes
  text_append_.reset();  // the piece in flight written, or failed
  pending_.clear();
  copy_source_ = nullptr;
  copy_length_ = 0;
  {
    SignalBlock hold;
    RemoveTemporaryFiles();
  }
  // Only now: the flocks keep cleanups elsewhere off the files until they
  // are gone.
  text_file_.reset();
  database_file_.reset();
  temp_text_.clear();
  temp_database_.clear();
  temp_lock_.clear();
}

}  // namespace store
