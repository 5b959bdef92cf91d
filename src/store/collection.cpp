#include "store/collection.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "store/isam_library.h"

namespace store {
namespace {

constexpr size_t kWriteChunk = size_t{1} << 20;
// The fingerprint reads this much at each end of the text.
constexpr int64_t kFingerprintEdge = 4096;
// Below this much free space a failed write is a full disk, whatever the
// layer that saw it called it (a short write comes back as EIO).
constexpr uint64_t kNoRoomLeft = uint64_t{64} << 10;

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

// The status for a failed write or sync of `path`: kDiskFull when the file
// system has no room left, else the system's error.
base::Status FromWriteErrno(int err, const std::string& path) {
  if (err == EIO) {
    struct statvfs fs;
    if (statvfs(path.c_str(), &fs) == 0) {
      const uint64_t free_blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
      if (free_blocks * fs.f_frsize < kNoRoomLeft) {
        return base::Status(base::kDiskFull, path + ": no space left on the file system");
      }
    }
  }
  return base::FromErrno(err, path);
}

// A failed write or sync that the layer below called an I/O error is a
// full disk when the file system has no room left.
base::Status DiskFullIfNoRoom(base::Status status, const std::string& path) {
  if (status.code() != base::kDeviceIoError) return status;
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return status;
  const uint64_t free_blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  if (free_blocks * fs.f_frsize >= kNoRoomLeft) return status;
  return base::Status(base::kDiskFull, status.Message() + " (no space left on the file system)");
}

base::Status WriteAllAt(int fd, std::string_view bytes, int64_t offset, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromWriteErrno(errno, path);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return base::Status::Ok();
}

base::Status Sync(int fd, const std::string& path) {
  if (fsync(fd) != 0) return FromWriteErrno(errno, path);
  return base::Status::Ok();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, std::string_view name) {
  return (dir.empty() ? std::string() : dir + "/") + std::string(name);
}

std::string Shown(const std::string& dir) { return dir.empty() ? "." : dir; }

base::Status ReadAt(int fd, char* out, size_t length, int64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n =
        pread(fd, out + done, length - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::FromErrno(errno, std::string(kTextFileName));
    if (n == 0) return base::Status(base::kDeviceIoError, "the text file is shorter than its table says");
    done += static_cast<size_t>(n);
  }
  return base::Status::Ok();
}

// FNV-1a, 64 bits: a few kilobytes need nothing faster.
void Mix(uint64_t& hash, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<uint8_t>(bytes[i]);
    hash *= 0x100000001b3ull;
  }
}

std::unique_ptr<Engine> EngineFor(const std::string& library_path) {
  return library_path.empty() ? MakeLoadedEngine() : MakeEngineFromLibrary(library_path);
}

// ".torvdb.mdb.tmp-XXXXXX" or ".torvdb.dat.tmp-XXXXXX", with the six
// characters mkostemp picks; `lock` for the LMDB lock file of the first.
bool IsTemporaryName(std::string_view name, bool& lock) {
  constexpr std::string_view kSuffix = "-lock";
  lock = name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
  if (lock) name.remove_suffix(kSuffix.size());
  constexpr std::string_view kDatabasePrefix = ".torvdb.mdb.tmp-";
  constexpr std::string_view kTextPrefix = ".torvdb.dat.tmp-";
  std::string_view rest;
  if (name.substr(0, kDatabasePrefix.size()) == kDatabasePrefix) {
    rest = name.substr(kDatabasePrefix.size());
  } else if (!lock && name.substr(0, kTextPrefix.size()) == kTextPrefix) {
    rest = name.substr(kTextPrefix.size());
  } else {
    return false;
  }
  return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

uint64_t FingerprintOf(int64_t length, std::string_view head, std::string_view tail) {
  uint64_t hash = 0xcbf29ce484222325ull;
  char length_bytes[8];
  for (int i = 0; i < 8; ++i) {
    length_bytes[i] = static_cast<char>((static_cast<uint64_t>(length) >> (8 * i)) & 0xFF);
  }
  Mix(hash, length_bytes, sizeof length_bytes);
  Mix(hash, head.data(), head.size());
  Mix(hash, tail.data(), tail.size());
  return hash;
}

base::Status TextFingerprint(int fd, int64_t length, uint64_t& fingerprint) {
  char head[kFingerprintEdge];
  char tail[kFingerprintEdge];
  const size_t head_length = static_cast<size_t>(std::min(length, kFingerprintEdge));
  RETURN_IF_ERROR(ReadAt(fd, head, head_length, 0));
  const int64_t tail_start = std::max<int64_t>(0, length - kFingerprintEdge);
  const size_t tail_length = static_cast<size_t>(length - tail_start);
  RETURN_IF_ERROR(ReadAt(fd, tail, tail_length, tail_start));
  fingerprint = FingerprintOf(length, std::string_view(head, head_length),
                              std::string_view(tail, tail_length));
  return base::Status::Ok();
}

base::Status TextMatches(const TextBinding& binding, const std::string& text_path, bool& matches) {
  matches = true;
  if (!binding.present) return base::Status::Ok();
  const int fd = open(text_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return base::FromErrno(errno, text_path);
    matches = binding.length == 0;
    return base::Status::Ok();
  }
  struct stat st;
  base::Status status;
  if (fstat(fd, &st) != 0) {
    status = base::FromErrno(errno, text_path);
  } else if (st.st_size < binding.length) {
    matches = false;
  } else {
    uint64_t fingerprint = 0;
    status = TextFingerprint(fd, binding.length, fingerprint);
    matches = status.ok() && fingerprint == binding.fingerprint;
  }
  close(fd);
  return status;
}

namespace {

// Which files of a swap the directory holds, each by its identity (0 for
// none): the names alone, and whether torvdb.mdb is still the old table's
// second name, tell how far a swap got, whatever the files hold.
struct SwapState {
  ino_t table = 0;
  ino_t text = 0;
  ino_t old_table = 0;
  ino_t staged = 0;
  dev_t device = 0;

  // The new table is in place and its text still waits: a swap cut short
  // between its last two renames.
  bool CutShort() const { return staged != 0 && table != 0 && table != old_table; }
  friend bool operator==(const SwapState&, const SwapState&) = default;
};

SwapState ReadSwapState(const std::string& dir) {
  SwapState state;
  const auto identity = [&](std::string_view name, ino_t& ino) {
    struct stat st;
    if (lstat(Join(dir, name).c_str(), &st) == 0) {
      ino = st.st_ino;
      state.device = st.st_dev;
    }
  };
  identity(kDatabaseFile, state.table);
  identity(kTextFileName, state.text);
  identity(kOldTableName, state.old_table);
  identity(kStagedTextName, state.staged);
  return state;
}

// One try of OpenMatchingTable in the state the directory was seen in.
base::Status OpenPair(Engine& engine, const std::string& dir, const SwapState& state) {
  const std::vector<uint8_t> description = ArticleDescription();
  // Cut short past its commit point, the old table (still whole under its
  // second name) is the one torvdb.dat belongs to.
  const bool read_old = state.CutShort() && state.old_table != 0;
  RETURN_IF_ERROR(engine.OpenTable(Join(dir, read_old ? kOldTableName : kDatabaseFile),
                                   kArticleTable, description));
  const std::string text = Join(dir, kTextFileName);
  TextBinding binding;
  bool matches = false;
  base::Status status = engine.GetTextBinding(binding);
  if (status.ok()) status = TextMatches(binding, text, matches);
  if (status.ok() && matches) return status;
  if (status.ok()) {
    const std::string where = Shown(dir);
    struct stat st;
    const int64_t size = stat(text.c_str(), &st) == 0 ? st.st_size : 0;
    status = base::Status(
        base::kDatabaseNeedsRepair,
        "torvdb.dat in " + where + " is not the text of its torvdb.mdb (" +
            (size < binding.length
                 ? "it holds " + std::to_string(size) + " bytes of the " +
                       std::to_string(binding.length) + " the table points into"
                 : std::string("its bytes differ from those the table was written with")) +
            "; " +
            (state.CutShort() ? "a change was cut short: complete it with: torvdb compact " + where
                              : "rebuild the collection with: torvdb build --out " + where +
                                    " SOURCE...") +
            ")");
  }
  engine.Refuse(status);
  return status;
}

}  // namespace

base::Status OpenMatchingTable(Engine& engine, const std::string& dir) {
  // A swap running beside this open may move the files between its looks
  // at them: then it looks again.
  for (int attempt = 0;; ++attempt) {
    const SwapState before = ReadSwapState(dir);
    const base::Status status = OpenPair(engine, dir, before);
    if (status.ok() || attempt == 4 || ReadSwapState(dir) == before) return status;
  }
}

CollectionLock::~CollectionLock() { Release(); }

base::Status CollectionLock::Acquire(const std::string& dir, std::string library_path,
                                    bool replacing) {
  Release();
  const std::string where = Shown(dir);
  const int fd = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::FromErrno(errno, where);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const base::Status status = base::FromErrno(errno, where);
    close(fd);
    return status;
  }
  fd_ = fd;
  const base::Status status = RecoverInterruptedChange(where, library_path, *files_);
  if (!status.ok() && !replacing) {
    Release();
    return status;
  }
  RemoveAbandonedTemporaryFiles(where);
  return base::Status::Ok();
}

void CollectionLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing drops the flock
  fd_ = -1;
}

base::Status RecoverInterruptedChange(const std::string& dir, const std::string& library_path,
                                      platform::FileSystem& files) {
  const SwapState state = ReadSwapState(dir);
  if (state.staged == 0 && state.old_table == 0) return base::Status::Ok();
  const std::string staged = Join(dir, kStagedTextName);
  const std::string old_table = Join(dir, kOldTableName);
  const std::string old_lock = old_table + "-lock";
  // Cut short before its commit point (the old pair is whole), or after its
  // last rename: what is left over is no one's.
  if (!state.CutShort()) {
    for (const std::string& path : {staged, old_table, old_lock}) RETURN_IF_ERROR(files.Remove(path));
    return files.SyncDirectory(dir);
  }
  // Past the commit point: the new table is in place, so its text follows,
  // if it is the table's.
  const std::string table = Join(dir, kDatabaseFile);
  std::unique_ptr<Engine> engine = EngineFor(library_path);
  RETURN_IF_ERROR(engine->OpenTable(table, kArticleTable, ArticleDescription()));
  TextBinding binding;
  RETURN_IF_ERROR(engine->GetTextBinding(binding));
  engine->Close();
  bool staged_matches = false;
  RETURN_IF_ERROR(TextMatches(binding, staged, staged_matches));
  if (!staged_matches) {
    return base::Status(base::kDatabaseNeedsRepair,
                        "the new torvdb.mdb in " + dir + " does not belong to the text waiting in " +
                            std::string(kStagedTextName) +
                            "; rebuild the collection with: torvdb build --out " + dir +
                            " SOURCE...");
  }
  SignalBlock hold;
  RETURN_IF_ERROR(files.Rename(staged, Join(dir, kTextFileName)));
  RETURN_IF_ERROR(files.Remove(old_table));
  RETURN_IF_ERROR(files.Remove(old_lock));
  return files.SyncDirectory(dir);
}

int RemoveAbandonedTemporaryFiles(const std::string& dir) {
  const std::string where = Shown(dir);
  DIR* listing = opendir(where.c_str());
  if (listing == nullptr) return 0;
  std::vector<std::string> files;
  std::vector<std::string> locks;
  while (const dirent* entry = readdir(listing)) {
    bool lock = false;
    if (!IsTemporaryName(entry->d_name, lock)) continue;
    (lock ? locks : files).push_back(entry->d_name);
  }
  closedir(listing);
  int removed = 0;
  for (const std::string& name : files) {
    const std::string path = where + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat held;
    struct stat named;
    // A build holds the flock of each of its files as long as it runs; the
    // name must still be the file locked (not one renamed into place since).
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && S_ISREG(named.st_mode) && unlink(path.c_str()) == 0) {
      ++removed;
    }
    close(fd);
  }
  // An LMDB lock file goes with its database: when that is gone, so is it.
  for (const std::string& name : locks) {
    const std::string path = where + "/" + name;
    const std::string database = path.substr(0, path.size() - 5);
    if (!Exists(database) && unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

namespace {

// The engine's writer a build or an update holds: aborted when it goes,
// unless a commit took the handle (and cleared it).
struct IsamWriterHandle {
  const TorvIsamApi* api = nullptr;
  TorvIsamWriter* handle = nullptr;

  IsamWriterHandle() = default;
  IsamWriterHandle(const IsamWriterHandle&) = delete;
  IsamWriterHandle& operator=(const IsamWriterHandle&) = delete;
  ~IsamWriterHandle() {
    if (handle != nullptr) api->abort(handle);
  }
  base::Status Check(int code) const { return internal::IsamStatus(*api, code); }
};

}  // namespace

struct CollectionBuilder::Writer : IsamWriterHandle {};

CollectionBuilder::CollectionBuilder(std::string library_path, platform::FileSystem& files)
    : library_path_(std::move(library_path)), files_(&files) {}

CollectionBuilder::~CollectionBuilder() { Abandon(); }

base::Status CollectionBuilder::Begin(const std::string& dir) {
  if (writer_ != nullptr || text_file_ != nullptr) {
    return base::Status(base::kIllegalFunctionCall, "a build is already under way");
  }
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path_, api));
  dir_ = dir.empty() ? "." : dir;
  RemoveAbandonedTemporaryFiles(dir_);

  // Both stay flocked while the build runs, so the next build's cleanup
  // leaves them alone.
  std::string text_path = dir_ + "/.torvdb.dat.tmp-XXXXXX";
  std::string database_path = dir_ + "/.torvdb.mdb.tmp-XXXXXX";
  {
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
  }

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
  head_.clear();
  tail_.clear();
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
  // The ends of the text, for its fingerprint.
  const std::string_view bytes = pending_;
  const size_t edge = static_cast<size_t>(kFingerprintEdge);
  if (head_.size() < edge) head_.append(bytes.substr(0, edge - head_.size()));
  if (bytes.size() >= edge) {
    tail_.assign(bytes.substr(bytes.size() - edge));
  } else {
    tail_.append(bytes);
    if (tail_.size() > edge) tail_.erase(0, tail_.size() - edge);
  }
  const base::Status status = DiskFullIfNoRoom(text_file_->Append(pending_), temp_text_);
  pending_.clear();
  return status;
}

base::Status CollectionBuilder::Commit(CollectionLock* held) {
  if (writer_ == nullptr) return base::Status(base::kIllegalFunctionCall, "no build under way");
  base::Status status = Flush();
  if (status.ok()) status = DiskFullIfNoRoom(text_file_->Finish(), temp_text_);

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
  const uint64_t fingerprint = FingerprintOf(text_length_, head_, tail_);
  if (status.ok()) {
    status = writer_->Check(writer_->api->bind_text(
        writer_->handle, static_cast<uint64_t>(text_length_), fingerprint));
  }
  if (status.ok()) {
    TorvIsamWriter* handle = writer_->handle;
    writer_->handle = nullptr;  // commit frees it, failing or not
    status = writer_->Check(writer_->api->commit(handle));
  }
  // The engine synced the table; this keeps its temporary file past Finish.
  if (status.ok()) status = DiskFullIfNoRoom(database_file_->Finish(), temp_database_);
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
  if (Exists(final_database)) RETURN_IF_ERROR(files_->Link(final_database, old_table));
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
  writer_.reset();  // closes the database before its file goes
  pending_.clear();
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

struct CollectionUpdater::Writer : IsamWriterHandle {};

CollectionUpdater::CollectionUpdater(std::string library_path)
    : library_path_(std::move(library_path)) {}

CollectionUpdater::~CollectionUpdater() { Abandon(); }

base::Status CollectionUpdater::Begin(const std::string& dir) {
  if (writer_ != nullptr) return base::Status(base::kIllegalFunctionCall, "a change is already under way");
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(internal::LoadIsam(library_path_, api));
  dir_ = dir.empty() ? "." : dir;
  if (!Exists(dir_)) {
    // No directory, no collection: say so as a reader would.
    std::unique_ptr<Engine> engine = EngineFor(library_path_);
    RETURN_IF_ERROR(OpenMatchingTable(*engine, dir_));
  }
  RETURN_IF_ERROR(lock_.Acquire(dir_, library_path_));
  base::Status status = [&] {
    std::unique_ptr<Engine> engine = EngineFor(library_path_);
    RETURN_IF_ERROR(OpenMatchingTable(*engine, dir_));
    engine->Close();
    const std::string text = Join(dir_, kTextFileName);
    text_fd_ = open(text.c_str(), O_RDWR | O_CLOEXEC);
    if (text_fd_ < 0) return base::FromErrno(errno, text);
    struct stat st;
    if (fstat(text_fd_, &st) != 0) return base::FromErrno(errno, text);
    text_end_ = st.st_size;
    writer_ = std::make_unique<Writer>();
    writer_->api = api;
    const std::vector<uint8_t> description = ArticleDescription();
    const std::string table(kArticleTable);
    return writer_->Check(api->open_database(Join(dir_, kDatabaseFile).c_str(), table.c_str(),
                                             description.data(), description.size(),
                                             &writer_->handle));
  }();
  if (!status.ok()) Abandon();
  return status;
}

base::Status CollectionUpdater::Add(ArticleRecord record, std::string_view body, bool& replaced) {
  replaced = false;
  if (writer_ == nullptr || writer_->handle == nullptr) {
    return base::Status(base::kIllegalFunctionCall, "no change under way");
  }
  const int64_t start = text_end_ + static_cast<int64_t>(pending_.size());
  const int64_t size = static_cast<int64_t>(body.size());
  if (start >= kMaxTextLength || size > kMaxTextLength - start) {
    return base::Status(base::kOverflow,
                        "article " + base::Trim(Text(record.NUM)) + ": " +
                            std::string(kTextFileName) + " would pass " +
                            std::to_string(kMaxTextLength) + " bytes");
  }
  RETURN_IF_ERROR(Remove(Text(record.NUM), replaced));
  record.START = static_cast<int32_t>(start + 1);
  record.LENGTH = static_cast<int32_t>(size);
  const auto bytes = Bytes(record);
  RETURN_IF_ERROR(writer_->Check(writer_->api->insert(writer_->handle, bytes.data(), bytes.size())));
  pending_.append(body);
  return base::Status::Ok();
}

base::Status CollectionUpdater::Remove(std::string_view num, bool& found) {
  found = false;
  if (writer_ == nullptr || writer_->handle == nullptr) {
    return base::Status(base::kIllegalFunctionCall, "no change under way");
  }
  const std::string index(kNumIdx);
  uint64_t deleted = 0;
  RETURN_IF_ERROR(writer_->Check(
      writer_->api->delete_equal(writer_->handle, index.c_str(), num.data(), num.size(), &deleted)));
  found = deleted != 0;
  return base::Status::Ok();
}

base::Status CollectionUpdater::Commit() {
  if (writer_ == nullptr || writer_->handle == nullptr) {
    return base::Status(base::kIllegalFunctionCall, "no change under way");
  }
  const std::string text = Join(dir_, kTextFileName);
  base::Status status = WriteAllAt(text_fd_, pending_, text_end_, text);
  // The bodies are on disk before the table that points at them.
  if (status.ok() && !pending_.empty()) status = Sync(text_fd_, text);
  const int64_t length = text_end_ + static_cast<int64_t>(pending_.size());
  uint64_t fingerprint = 0;
  if (status.ok()) status = TextFingerprint(text_fd_, length, fingerprint);
  if (status.ok()) {
    status = writer_->Check(
        writer_->api->bind_text(writer_->handle, static_cast<uint64_t>(length), fingerprint));
  }
  if (status.ok()) {
    TorvIsamWriter* handle = writer_->handle;
    writer_->handle = nullptr;  // commit frees it, failing or not
    status = writer_->Check(writer_->api->commit(handle));
  }
  Abandon();
  return status;
}

void CollectionUpdater::Abandon() {
  writer_.reset();
  if (text_fd_ >= 0) close(text_fd_);
  text_fd_ = -1;
  pending_.clear();
  lock_.Release();
}

base::Status OpenCollection(const std::string& dir, Collection& collection) {
  const std::string base_dir = dir.empty() ? "." : dir;
  const std::string text_path = base_dir + "/" + std::string(kTextFileName);
  const auto identity = [&](struct stat& st) {
    if (stat(text_path.c_str(), &st) != 0) st = {};
  };
  // The table first: where there is no collection at all, that is what the
  // message should say. The text file is the one the table was matched
  // with only if no swap renamed another over it meanwhile: then again.
  for (int attempt = 0;; ++attempt) {
    struct stat before;
    identity(before);
    std::unique_ptr<Engine> table = MakeLoadedEngine();
    RETURN_IF_ERROR(OpenArticleTable(*table, base_dir));
    std::unique_ptr<TextFile> text;
    RETURN_IF_ERROR(OpenTextFileReadOnly(text_path, text));
    struct stat after;
    identity(after);
    if (attempt < 8 && (before.st_dev != after.st_dev || before.st_ino != after.st_ino)) continue;
    collection.table = std::move(table);
    collection.text = std::move(text);
    return base::Status::Ok();
  }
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
