#include "store/collection.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "store/isam_library.h"

namespace store {
namespace {

constexpr size_t kWriteChunk = size_t{1} << 20;

// Holds SIGINT, SIGTERM and SIGHUP off while alive, so a handler that
// cleans up never sees a half-made state.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

base::Status WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::FromErrno(errno, path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::Status::Ok();
}

base::Status SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::FromErrno(errno, dir);
  const int rc = fsync(fd);
  const int err = errno;
  close(fd);
  if (rc != 0 && err != EINVAL) return base::FromErrno(err, dir);
  return base::Status::Ok();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

struct CollectionBuilder::Writer {
  const TorvIsamApi* api = nullptr;
  TorvIsamWriter* handle = nullptr;

  ~Writer() {
    if (handle != nullptr) api->abort(handle);
  }
  base::Status Check(int code) const { return internal::IsamStatus(*api, code); }
};

CollectionBuilder::CollectionBuilder(std::string library_path)
    : library_path_(std::move(library_path)) {}

CollectionBuilder::~CollectionBuilder() { Abandon(); }

base::Status CollectionBuilder::Begin(const std::string& dir) {
  if (writer_ != nullptr || text_fd_ >= 0) {
    return base::Status(base::kIllegalFunctionCall, "a build is already under way");
  }
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path_, api));
  dir_ = dir.empty() ? "." : dir;

  std::string text_template = dir_ + "/.torvdb.dat.tmp-XXXXXX";
  std::string database_template = dir_ + "/.torvdb.mdb.tmp-XXXXXX";
  {
    SignalBlock hold;
    const int text_fd = mkostemp(text_template.data(), O_CLOEXEC);
    if (text_fd < 0) return base::FromErrno(errno, dir_);
    text_fd_ = text_fd;
    temp_text_ = text_template;
    const int database_fd = mkostemp(database_template.data(), O_CLOEXEC);
    if (database_fd < 0) {
      const base::Status status = base::FromErrno(errno, dir_);
      Abandon();
      return status;
    }
    close(database_fd);
    temp_database_ = database_template;
    temp_lock_ = database_template + "-lock";
  }
  // mkostemp makes private files; the collection gets the usual mode.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(text_fd_, 0666 & ~mask);
  chmod(temp_database_.c_str(), 0666 & ~mask);

  writer_ = std::make_unique<Writer>();
  writer_->api = api;
  const std::vector<uint8_t> description = ArticleDescription();
  const std::string table(kArticleTable);
  const base::Status status = writer_->Check(api->create_database(
      temp_database_.c_str(), table.c_str(), description.data(), description.size(), 0,
      &writer_->handle));
  if (!status.ok()) {
    Abandon();
    return status;
  }
  record_count_ = 0;
  text_length_ = 0;
  pending_.clear();
  return base::Status::Ok();
}

base::Status CollectionBuilder::Add(ArticleRecord record, std::string_view body) {
  if (writer_ == nullptr) return base::Status(base::kIllegalFunctionCall, "no build under way");
  const int64_t size = static_cast<int64_t>(body.size());
  // START must stay a signed 32-bit position, even for an empty last body.
  if (size > kMaxTextLength - text_length_ || text_length_ >= kMaxTextLength) {
    return base::Status(base::kOverflow,
                        "article " + base::Trim(Text(record.NUM)) + ": " +
                            std::string(kTextFileName) + " would pass " +
                            std::to_string(kMaxTextLength) + " bytes");
  }
  record.START = static_cast<int32_t>(text_length_ + 1);
  record.LENGTH = static_cast<int32_t>(size);
  pending_.append(body);
  base::Status status;
  if (pending_.size() >= kWriteChunk) status = Flush();
  if (status.ok()) {
    const auto bytes = Bytes(record);
    status = writer_->Check(writer_->api->insert(writer_->handle, bytes.data(), bytes.size()));
  }
  if (!status.ok()) {
    Abandon();
    return status;
  }
  text_length_ += size;
  ++record_count_;
  return base::Status::Ok();
}

base::Status CollectionBuilder::Flush() {
  const base::Status status = WriteAll(text_fd_, pending_, temp_text_);
  pending_.clear();
  return status;
}

base::Status CollectionBuilder::Commit() {
  if (writer_ == nullptr) return base::Status(base::kIllegalFunctionCall, "no build under way");
  base::Status status = Flush();
  if (status.ok() && fsync(text_fd_) != 0) status = base::FromErrno(errno, temp_text_);
  if (status.ok() && close(text_fd_) != 0) status = base::FromErrno(errno, temp_text_);
  if (status.ok()) text_fd_ = -1;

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
    if (!status.ok()) break;
    const std::string name(index.name);
    status = writer_->Check(writer_->api->create_index(writer_->handle, name.c_str(), index.columns));
  }
  if (status.ok()) {
    TorvIsamWriter* handle = writer_->handle;
    writer_->handle = nullptr;  // commit frees it, failing or not
    status = writer_->Check(writer_->api->commit(handle));
  }
  if (status.ok()) status = SwapIntoPlace();
  if (!status.ok()) {
    Abandon();
    return status;
  }
  writer_.reset();
  return base::Status::Ok();
}

// Both renames happen with the interrupting signals held off. Should the
// second fail, the old text file comes back from a link made beforehand, so
// the old collection stays a matching pair.
base::Status CollectionBuilder::SwapIntoPlace() {
  const std::string final_text = dir_ + "/" + std::string(kTextFileName);
  const std::string final_database = dir_ + "/" + std::string(kDatabaseFile);
  const std::string old_lock = final_database + "-lock";
  unlink(temp_lock_.c_str());

  SignalBlock hold;
  std::string backup;
  if (Exists(final_text)) {
    backup = dir_ + "/.torvdb.dat.old-XXXXXX";
    const int fd = mkostemp(backup.data(), O_CLOEXEC);
    if (fd < 0) return base::FromErrno(errno, dir_);
    close(fd);
    if (unlink(backup.c_str()) != 0 || link(final_text.c_str(), backup.c_str()) != 0) {
      const base::Status status = base::FromErrno(errno, final_text);
      unlink(backup.c_str());
      return status;
    }
  }
  if (rename(temp_text_.c_str(), final_text.c_str()) != 0) {
    const base::Status status = base::FromErrno(errno, final_text);
    if (!backup.empty()) unlink(backup.c_str());
    return status;
  }
  temp_text_.clear();
  if (rename(temp_database_.c_str(), final_database.c_str()) != 0) {
    const base::Status status = base::FromErrno(errno, final_database);
    if (!backup.empty()) {
      rename(backup.c_str(), final_text.c_str());
    } else {
      unlink(final_text.c_str());
    }
    return status;
  }
  temp_database_.clear();
  temp_lock_.clear();
  if (!backup.empty()) unlink(backup.c_str());
  // The old collection's lock file describes a database that is gone.
  unlink(old_lock.c_str());
  return SyncDirectory(dir_);
}

void CollectionBuilder::RemoveTemporaryFiles() const noexcept {
  if (!temp_text_.empty()) unlink(temp_text_.c_str());
  if (!temp_database_.empty()) unlink(temp_database_.c_str());
  if (!temp_lock_.empty()) unlink(temp_lock_.c_str());
}

void CollectionBuilder::Abandon() {
  writer_.reset();  // closes the database before its file goes
  if (text_fd_ >= 0) close(text_fd_);
  text_fd_ = -1;
  pending_.clear();
  SignalBlock hold;
  RemoveTemporaryFiles();
  temp_text_.clear();
  temp_database_.clear();
  temp_lock_.clear();
}

base::Status OpenCollection(const std::string& dir, Collection& collection) {
  const std::string base_dir = dir.empty() ? "." : dir;
  // The table first: where there is no collection at all, that is what the
  // message should say.
  std::unique_ptr<Engine> table = MakeLoadedEngine();
  RETURN_IF_ERROR(OpenArticleTable(*table, base_dir));
  std::unique_ptr<TextFile> text;
  RETURN_IF_ERROR(OpenTextFileReadOnly(base_dir + "/" + std::string(kTextFileName), text));
  collection.table = std::move(table);
  collection.text = std::move(text);
  return base::Status::Ok();
}

base::Status WalkIndex(Engine& table, std::string_view index,
                       const std::function<base::Status(const ArticleRecord&)>& visit) {
  RETURN_IF_ERROR(table.SelectIndex(index));
  RETURN_IF_ERROR(table.MoveFirst());
  ArticleRecord record{};
  for (;;) {
    bool at_end = false;
    RETURN_IF_ERROR(table.EndOfTable(at_end));
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(table.Retrieve(Bytes(record)));
    RETURN_IF_ERROR(visit(record));
    RETURN_IF_ERROR(table.MoveNext());
  }
}

}  // namespace store
