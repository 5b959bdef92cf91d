#include "intake/build_plan.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/distinct_titles.h"
#include "intake/encoding.h"
#include "intake/folder_config.h"
#include "platform/temporary_directory.h"

namespace intake {
namespace {

constexpr int64_t kHeadLimit = 64 * 1024;
// Sources up to this size are read whole and parsed in memory; a larger one
// in the header format whose body needs no conversion has only its head
// read until its body is written.
constexpr int64_t kWholeFileLimit = 64 * 1024 * 1024;
constexpr int64_t kWholeFile = -2;

// Reads `length` bytes at `offset` of `path` into `bytes`. A length of
// kWholeFile reads everything from `offset`.
base::Status ReadFile(platform::FileSystem& files, const std::string& path, int64_t offset,
                      int64_t length, std::string& bytes) {
  std::unique_ptr<platform::File> file;
  RETURN_IF_ERROR(files.Open(path, platform::OpenMode::kRead, file));
  int64_t file_size = 0;
  RETURN_IF_ERROR(file->Size(file_size));
  if (length == kWholeFile) length = file_size - offset;
  if (offset + length > file_size) {
    return base::Status(base::kDeviceIoError, path + ": the file changed while it was read");
  }
  bytes.resize(static_cast<std::size_t>(length));
  return platform::ReadExactly(*file, offset, bytes, path);
}

// Whether the bytes need converting: a byte above 127 or a CR LF pair
// (`last` is the byte before them, and becomes their last).
bool NeedsConverting(std::string_view piece, char& last) {
  // Word by word: a large file is mostly zeros or ASCII, and this runs over
  // every byte of it.
  const std::size_t words = piece.size() / 8;
  uint64_t high = 0;
  for (std::size_t w = 0; w < words; ++w) {
    uint64_t word;
    std::memcpy(&word, piece.data() + w * 8, 8);
    high |= word;
  }
  for (std::size_t i = words * 8; i < piece.size(); ++i)
    high |= static_cast<unsigned char>(piece[i]);
  bool needs = (high & 0x8080808080808080ULL) != 0;
  for (std::size_t cr = piece.find('\r'); !needs && cr != std::string_view::npos;
       cr = piece.find('\r', cr + 1)) {
    needs = cr + 1 < piece.size() && piece[cr + 1] == '\n';
  }
  if (last == '\r' && !piece.empty() && piece[0] == '\n') needs = true;
  if (!piece.empty()) last = piece.back();
  return needs;
}

// Reads the file at `path` in pieces, so a large file costs no memory:
// `plain` when nothing in it needs converting (no byte above 127 and no CR
// LF pair), and the hash of its bytes.
base::Status ScanFile(platform::FileSystem& fs, const std::string& path, int64_t size, bool& plain,
                      uint64_t& hash) {
  constexpr int64_t kPiece = 1 << 20;
  std::string piece;
  char last = 0;
  plain = true;
  ContentHasher hasher;
  for (int64_t offset = 0; offset < size; offset += kPiece) {
    RETURN_IF_ERROR(ReadFile(fs, path, offset, std::min(kPiece, size - offset), piece));
    hasher.Update(piece);
    if (plain && NeedsConverting(piece, last)) plain = false;
  }
  hash = hasher.Digest();
  return base::Status::Ok();
}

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
                     const SourceOptions& options, std::string& bytes, PlanReport& report) {
  std::vector<SourceProblem>& errors = report.errors;
  std::vector<SourceProblem>& warnings = report.warnings;
  std::unique_ptr<platform::File> file;
  platform::FileInfo info;
  // Its size and time as looked at before the read: a change while it is
  // read shows at the next look.
  RETURN_IF_ERROR(opener.Open(index, file, info));
  const int64_t size = info.size;
  source.size = size;
  source.mtime_ns = info.modified_ns;
  bytes.resize(static_cast<std::size_t>(std::min(size, kHeadLimit)));
  RETURN_IF_ERROR(platform::ReadExactly(*file, 0, bytes, path));
  if (unknown_kind && !options.format && !StartsWithKnownHeader(bytes)) {
    // A name of no known kind is read only when the file starts as a
    // header-format article does: no source file, license or object file
    // beside a manual is taken for one, and none of its lines is quoted.
    source.passed_over = static_cast<uint8_t>(SetAsideReason::kUnknownKind);
    report.passed_over.push_back(
        {path, 0, "passed over: a name of no known kind, and no header on its first line"});
    return base::Status::Ok();
  }
  const SourceFormat format = options.format.value_or(FormatFromName(path));
  if (size > options.max_source_size) {
    errors.push_back({path, 0, SizeLimitText(size, options.max_source_size)});
    return base::Status::Ok();
  }
  if (size > kWholeFileLimit && format == SourceFormat::kHeader) {
    bool plain = false;
    RETURN_IF_ERROR(ScanFile(fs, path, size, plain, source.hash));
    if (plain || options.raw) {
      int64_t offset = 0;
      if (ParseHeaderOnly(path, bytes, options, source.article, offset, errors, warnings) ==
          SourceOutcome::kArticle) {
        source.parsed = true;
        source.body_offset = offset;
        source.body_length = size - offset;
      }
      return base::Status::Ok();
    }
  }
  if (size > store::kMaxTextLength) {
    errors.push_back({path, 0,
                      "is " + std::to_string(size) + " bytes, more than the " +
                          std::to_string(store::kMaxTextLength) + " a collection's text can hold"});
    return base::Status::Ok();
  }
  if (size > static_cast<int64_t>(bytes.size())) {
    const std::size_t head = bytes.size();
    bytes.resize(static_cast<std::size_t>(size));
    RETURN_IF_ERROR(platform::ReadExactly(*file, static_cast<int64_t>(head),
                                          std::span(bytes).subspan(head), path));
  }
  source.hash = ContentHash(bytes);
  const std::size_t warnings_before = warnings.size();
  const SourceOutcome outcome =
      ParseArticle(path, bytes, options, source.article, errors, warnings);
  if (outcome == SourceOutcome::kArticle) {
    source.parsed = true;
    source.body_length = static_cast<int64_t>(source.article.body.size());
  } else if (outcome == SourceOutcome::kSkipped) {
    source.passed_over = static_cast<uint8_t>(SetAsideReason::kNotText);
    // A page that is no article of its own (a redirect, a page of links
    // only) is counted with the other files passed over and named with
    // --warnings all, not warned of one line each.
    for (std::size_t i = warnings_before; i < warnings.size(); ++i) {
      if (warnings[i].text.starts_with("passed over: ")) {
        report.passed_over.push_back(std::move(warnings[i]));
        warnings.erase(warnings.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return base::Status::Ok();
}

// A digest of an article's fields as parsed, so that a source parsed again
// when written can be told from one that changed, with no copy of them kept.
uint64_t FieldsHash(const Article& article) {
  std::string all;
  for (const std::string* field :
       {&article.number, &article.title, &article.product, &article.version, &article.os}) {
    all += std::to_string(field->size());
    all += ':';
    all += *field;
  }
  return std::hash<std::string>()(all);
}

// The digits of a stored NUM as they were written.
std::string Digits(const store::ArticleRecord& record) {
  const std::string_view num = store::Text(record.NUM);
  return std::string(num.substr(std::min(num.find_first_not_of(' '), num.size())));
}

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

}  // namespace

// An article's record and what else is needed of it now and then: for a
// message, or to tell whether its source changed.
struct __attribute__((packed)) BuildPlan::Slot {
  store::ArticleRecord record;  // NUM blank for a source that named no number
  int32_t number_line;
  int32_t body_line;
  int64_t body_offset;  // as Planned's
  uint64_t fields_hash;
  int64_t size;  // what the collection remembers of the file
  int64_t mtime_ns;
  uint64_t hash;
  uint32_t origin_length;  // the page's address follows the slot
  uint8_t body_follows;    // the body is kept: its bytes follow the address
};

base::Status HashSourceFile(platform::FileSystem& fs, const std::string& path, int64_t size,
                            uint64_t& hash) {
  bool plain = false;
  return ScanFile(fs, path, size, plain, hash);
}

BuildPlan::BuildPlan(BuildPlan&& other) noexcept { *this = std::move(other); }

BuildPlan& BuildPlan::operator=(BuildPlan&& other) noexcept {
  std::swap(fs_, other.fs_);
  std::swap(files_, other.files_);
  std::swap(articles_, other.articles_);
  std::swap(set_aside_, other.set_aside_);
  std::swap(text_length_, other.text_length_);
  std::swap(slots_, other.slots_);
  std::swap(block_, other.block_);
  std::swap(block_at_, other.block_at_);
  return *this;
}

BuildPlan::~BuildPlan() = default;

namespace {

base::Status ReadAt(platform::File& file, uint64_t offset, char* bytes, std::size_t length) {
  return platform::ReadExactly(file, static_cast<int64_t>(offset), std::span<char>(bytes, length),
                               "a temporary file");
}

}  // namespace

base::Status BuildPlan::ReadSlot(uint64_t at, Slot& into) const {
  return ReadAt(*slots_, at, reinterpret_cast<char*>(&into), sizeof(Slot));
}

base::Status BuildPlan::ReadKept(uint64_t at, char* bytes, std::size_t length) const {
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
  const uint64_t after_origin = entry.slot + sizeof(Slot) + slot.origin_length;
  if (source != nullptr) {
    *source = {entry.number, slot.size, slot.mtime_ns, slot.hash, {}};
    source->origin_url.resize(slot.origin_length);
    RETURN_IF_ERROR(
        ReadKept(entry.slot + sizeof(Slot), source->origin_url.data(), slot.origin_length));
  }
  if (slot.body_follows != 0) {
    body.resize(static_cast<std::size_t>(entry.body_length));
    return ReadKept(after_origin, body.data(), body.size());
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

// The temporary file a plan keeps its slots in, written through a buffer,
// and the problems of writing and reading it.
class PlanWriter {
 public:
  PlanWriter(BuildPlan& plan, PlanReport& report) : plan_(plan), report_(report) {}

  bool Open(const std::string& temp_dir) {
    const base::Status made = OpenTemporary(*plan_.fs_, temp_dir, plan_.slots_, where_);
    if (!made.ok())
      report_.errors.push_back({where_, 0, "cannot make a temporary file: " + Describe(made)});
    return made.ok();
  }

  // Where the next bytes land in the file.
  uint64_t position() const { return flushed_ + buffer_.size(); }

  bool Append(std::string_view bytes) {
    if (bytes.size() >= kBuffer) {
      // A large body goes straight to the file, not through a copy.
      return Flush() && Write(bytes);
    }
    buffer_ += bytes;
    return buffer_.size() < kBuffer || Flush();
  }

  bool Flush() {
    const bool written = Write(buffer_);
    buffer_.clear();
    return written;
  }

  // Gives the article of `entry` another title in its record.
  bool Retitle(const BuildPlan::Entry& entry, std::string_view title) {
    BuildPlan::Slot slot;
    if (!ReadSlot(entry, slot)) return false;
    store::SetText(slot.record.TITLE, title);
    return Write(entry.slot, std::string_view(reinterpret_cast<const char*>(&slot), sizeof(slot)));
  }

  bool ReadSlot(const BuildPlan::Entry& entry, BuildPlan::Slot& slot) {
    const base::Status read = plan_.ReadSlot(entry.slot, slot);
    if (!read.ok()) {
      report_.errors.push_back({where_, 0, "cannot read a temporary file: " + Describe(read)});
    }
    return read.ok();
  }

 private:
  static constexpr std::size_t kBuffer = 1 << 20;

  bool Write(std::string_view bytes) {
    if (!Write(flushed_, bytes)) return false;
    flushed_ += bytes.size();
    return true;
  }

  bool Write(uint64_t at, std::string_view bytes) {
    const base::Status written = plan_.slots_->WriteAt(static_cast<int64_t>(at), bytes);
    if (!written.ok()) {
      report_.errors.push_back({where_, 0, "cannot write a temporary file: " + Describe(written)});
    }
    return written.ok();
  }

  BuildPlan& plan_;
  PlanReport& report_;
  std::string where_;
  std::string buffer_;
  uint64_t flushed_ = 0;
};

namespace {

constexpr int32_t kUnnumbered = -1;

// Under keep_going, the problems appended to `errors` since `before` are
// those of one source left out.
bool SetAside(PlanReport& report, std::size_t before, bool keep_going) {
  if (!keep_going || report.errors.size() == before) return false;
  report.skipped.insert(report.skipped.end(), report.errors.begin() + static_cast<long>(before),
                        report.errors.end());
  report.errors.resize(before);
  ++report.skipped_sources;
  return true;
}

// Pages of a folder that share a title get titles that tell them apart.
bool RetitleShared(const DistinctTitles& titles, const std::vector<BuildPlan::Entry>& entries,
                   PlanWriter& writer) {
  const std::vector<std::string> retitled = titles.Titles();
  for (std::size_t i = 0; i < retitled.size(); ++i) {
    if (!retitled[i].empty() && !writer.Retitle(entries[i], retitled[i])) return false;
  }
  return true;
}

// One source as a worker read and parsed it, with the problems it found,
// waiting for the writer.
struct Converted {
  base::Status planned;
  Planned source;
  PlanReport problems;  // its errors, warnings and sources passed over
  // What a worker's read threw (memory exhausted, say), thrown again by the
  // writer: the program says so as it would on one thread.
  std::exception_ptr thrown;

  // Roughly what it holds in memory.
  int64_t held() const {
    return static_cast<int64_t>(source.article.body.size() + source.article.title.size() +
                                source.article.origin_url.size() + sizeof(Converted));
  }
};

// Sources go to the workers in runs of consecutive ones of about
// kRunBytes by their listed sizes (at most kRunSources), so that handing
// them over costs little beside reading them. At most kRunsPerThread runs
// per thread wait for the writer, and past kHeldBytes no further run is
// begun until the writer takes one: memory stays within a few runs per
// thread whatever the build.
constexpr int64_t kRunBytes = 1 << 20;
constexpr std::size_t kRunSources = 256;
constexpr std::size_t kRunsPerThread = 3;
constexpr int64_t kHeldBytes = 16 << 20;
// What a source of no listed size counts for.
constexpr int64_t kUnlistedBytes = 64 << 10;

// Reads and parses the sources of a list on worker threads, handing them
// to the one writer in list order: what is written, and every problem, is
// as one thread would make it.
class ConvertPool {
 public:
  using Work =
      std::function<void(std::size_t i, SourceOpener& opener, std::string& bytes, Converted& out)>;

  ConvertPool(platform::FileSystem& fs, const SourceFiles& files, int threads, Work work)
      : fs_(fs),
        files_(files),
        work_(std::move(work)),
        ring_(kRunsPerThread * static_cast<std::size_t>(threads)) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Run(); });
  }
  ConvertPool(const ConvertPool&) = delete;
  ConvertPool& operator=(const ConvertPool&) = delete;

  ~ConvertPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Source `i`, once converted; called for 0, 1, 2 ... in turn.
  void Take(std::size_t i, Converted& out) {
    if (current_ == nullptr || i >= current_->first + current_->items.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (current_ != nullptr) {
        held_ -= current_->held;
        *current_ = Batch{};
        ++runs_taken_;
        room_.notify_all();
      }
      current_ = &ring_[runs_taken_ % ring_.size()];
      ready_.wait(lock, [&] { return current_->full; });
    }
    // A full run is the writer's alone until it hands it back.
    out = std::move(current_->items[i - current_->first]);
    if (out.thrown) std::rethrow_exception(out.thrown);
  }

 private:
  struct Batch {
    bool full = false;
    std::size_t first = 0;
    int64_t held = 0;
    std::vector<Converted> items;
  };

  // How many sources from `first` make the next run.
  std::size_t RunLength(std::size_t first) const {
    std::size_t end = first;
    int64_t bytes = 0;
    while (end < files_.size() && end - first < kRunSources && bytes < kRunBytes) {
      int64_t size = 0;
      int64_t mtime_ns = 0;
      bytes += files_.Stat(end, size, mtime_ns) ? size : kUnlistedBytes;
      ++end;
    }
    return end - first;
  }

  void Run() {
    SourceOpener opener(fs_, files_);
    std::string bytes;
    for (;;) {
      std::size_t run = 0;
      std::size_t first = 0;
      std::size_t count = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The writer's next run is never held back by the memory waiting:
        // with every run before it taken, none waits.
        room_.wait(lock, [&] {
          return stop_ || next_ >= files_.size() ||
                 (runs_begun_ < runs_taken_ + ring_.size() &&
                  (held_ <= kHeldBytes || runs_begun_ == runs_taken_));
        });
        if (stop_ || next_ >= files_.size()) return;
        run = runs_begun_++;
        first = next_;
        count = RunLength(first);
        next_ += count;
      }
      std::vector<Converted> items(count);
      int64_t held = 0;
      for (std::size_t k = 0; k < count; ++k) {
        try {
          work_(first + k, opener, bytes, items[k]);
        } catch (...) {
          items[k].thrown = std::current_exception();
        }
        held += items[k].held();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        Batch& slot = ring_[run % ring_.size()];
        slot.first = first;
        slot.items = std::move(items);
        slot.held = held;
        slot.full = true;
        held_ += held;
      }
      ready_.notify_one();
    }
  }

  platform::FileSystem& fs_;
  const SourceFiles& files_;
  const Work work_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the writer waits for its next run
  std::condition_variable room_;   // the workers wait for room ahead of it
  std::vector<Batch> ring_;
  std::size_t next_ = 0;  // the first source of the next run begun
  std::size_t runs_begun_ = 0;
  std::size_t runs_taken_ = 0;  // the runs the writer handed back
  int64_t held_ = 0;
  bool stop_ = false;
  Batch* current_ = nullptr;  // the writer's run
  std::vector<std::thread> threads_;
};

// Reads and parses every source (on `settings.threads` threads), keeping
// each parsed one's slot (and, within `kept_bytes`, its body) in the
// temporary file, in list order. False when that file fails.
bool ReadSources(platform::FileSystem& fs, BuildPlan& plan, const SourceOptions& options,
                 const PlanSettings& settings, std::vector<BuildPlan::Entry>& entries,
                 std::vector<SetAsideFile>& set_aside_files, PlanWriter& writer,
                 PlanReport& report) {
  const SourceFiles& files = plan.files();
  entries.reserve(files.size());
  const auto convert = [&](std::size_t i, SourceOpener& opener, std::string& bytes,
                           Converted& out) {
    out.planned = PlanOne(fs, opener, i, files.Path(i), files.UnknownKind(i), out.source,
                          OptionsForFolder(options, files.Defaults(i)), bytes, out.problems);
  };
  // One thread, or a list too short to share, is read here, as it comes.
  const int threads = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(files.size()) / 2,
                                                           1, std::max(settings.threads, 1)));
  std::optional<ConvertPool> pool;
  if (threads > 1) pool.emplace(fs, files, threads, convert);
  SourceOpener opener(fs, files);
  std::string bytes;
  int64_t kept = 0;
  DistinctTitles titles;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (settings.progress) {
      settings.progress(static_cast<int64_t>(i), static_cast<int64_t>(files.size()));
    }
    Converted converted;
    if (pool) {
      pool->Take(i, converted);
    } else {
      convert(i, opener, bytes, converted);
    }
    const std::string path = files.Path(i);
    const std::size_t errors_before = report.errors.size();
    const auto append = [](std::vector<SourceProblem>& to, std::vector<SourceProblem>& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
    };
    append(report.errors, converted.problems.errors);
    append(report.warnings, converted.problems.warnings);
    append(report.passed_over, converted.problems.passed_over);
    const base::Status& planned = converted.planned;
    const Planned& source = converted.source;
    if (!planned.ok()) report.errors.push_back({path, 0, "cannot read: " + Describe(planned)});
    const FolderDefaults& defaults = files.Defaults(i);
    const bool set_aside =
        SetAside(report, errors_before, settings.keep_going || defaults.keep_going.value_or(false));
    // Remembered with the size and time it had when read: a sync reads it
    // again once either changes. A file that could not be read is not.
    if (planned.ok() && (set_aside || source.passed_over != 0)) {
      set_aside_files.push_back({static_cast<uint32_t>(i),
                                 {source.size, source.mtime_ns,
                                  set_aside ? SetAsideReason::kRefused
                                            : static_cast<SetAsideReason>(source.passed_over)}});
    }
    if (!planned.ok() || !source.parsed) continue;
    const Article& a = source.article;
    const bool keep = source.body_offset < 0 && kept + source.body_length <= settings.kept_bytes;
    if (keep) kept += source.body_length;
    BuildPlan::Entry entry;
    entry.body_length = source.body_length;
    entry.number = a.number.empty() ? kUnnumbered : base::NumberValue(a.number);
    entry.file = static_cast<uint32_t>(i);
    entry.hash = source.hash;
    entry.slot = writer.position();
    const BuildPlan::Slot slot{
        store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0),
        a.number_line,
        a.body_line,
        source.body_offset,
        FieldsHash(a),
        source.size,
        source.mtime_ns,
        source.hash,
        static_cast<uint32_t>(a.origin_url.size()),
        static_cast<uint8_t>(keep ? 1 : 0)};
    if (!writer.Append(std::string_view(reinterpret_cast<const char*>(&slot), sizeof(slot))) ||
        !writer.Append(a.origin_url) || (keep && !writer.Append(a.body))) {
      return false;
    }
    entries.push_back(entry);
    titles.Note(path, options.format.value_or(FormatFromName(path)), a);
  }
  return writer.Flush() && RetitleShared(titles, entries, writer);
}

// Numbers the sources that named none: the number the collection
// remembers for the source, unless a source of the plan names it; else the
// next above every number in use, remembered or ever given.
void NumberUnnumbered(const SourceFiles& files, const PlanSettings& settings,
                      std::vector<BuildPlan::Entry>& entries, PlanReport& report) {
  std::vector<bool> claimed(base::kNumberCount, false);
  int32_t highest = settings.highest_in_use;
  bool any_unnumbered = false;
  for (const BuildPlan::Entry& entry : entries) {
    if (entry.number == kUnnumbered) {
      any_unnumbered = true;
      continue;
    }
    claimed[static_cast<std::size_t>(entry.number)] = true;
    highest = std::max(highest, entry.number);
  }
  if (!any_unnumbered) return;
  const KnownSources* known = settings.known;
  if (known != nullptr) {
    highest = std::max(highest, known->highest_given);
    for (const auto& [key, source] : known->by_path) highest = std::max(highest, source.number);
    for (BuildPlan::Entry& entry : entries) {
      if (entry.number != kUnnumbered) continue;
      const KnownSource* remembered = known->Find(files.Key(entry.file));
      if (remembered == nullptr || claimed[static_cast<std::size_t>(remembered->number)]) continue;
      entry.number = remembered->number;
      claimed[static_cast<std::size_t>(entry.number)] = true;
    }
  }
  if (settings.vanished_by_hash != nullptr) {
    // A source that vanished and one with its bytes that appeared are one
    // article renamed: it keeps its number.
    for (BuildPlan::Entry& entry : entries) {
      if (entry.number != kUnnumbered) continue;
      if (known != nullptr && known->Find(files.Key(entry.file)) != nullptr) continue;
      const auto vanished = settings.vanished_by_hash->find(entry.hash);
      if (vanished == settings.vanished_by_hash->end() ||
          claimed[static_cast<std::size_t>(vanished->second)]) {
        continue;
      }
      entry.number = vanished->second;
      claimed[static_cast<std::size_t>(entry.number)] = true;
    }
  }
  highest = std::max(highest, 0);  // Q0 is no number to hand out
  for (BuildPlan::Entry& entry : entries) {
    if (entry.number != kUnnumbered) continue;
    if (highest >= base::kHighestNumber) {
      report.errors.push_back({files.Path(entry.file), 0,
                               "no article number is left to give (" +
                                   std::to_string(base::kHighestNumber) + " has been given)"});
      return;
    }
    entry.number = ++highest;
  }
}

// Sorts the articles by number and refuses (or, under keep_going, leaves
// out) a later source of a number already used. False when the temporary
// file fails.
bool DropDuplicates(const SourceFiles& files, bool keep_going,
                    std::vector<BuildPlan::Entry>& articles, PlanWriter& writer,
                    PlanReport& report) {
  // Equal values are the same article whatever the leading zeros: "42" and
  // "042" would both be Q42 to a reader. The first planned of equal numbers
  // stays first.
  std::sort(articles.begin(), articles.end(),
            [](const BuildPlan::Entry& a, const BuildPlan::Entry& b) {
              return a.number != b.number ? a.number < b.number : a.file < b.file;
            });
  std::size_t unique = 0;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    if (unique > 0 && articles[unique - 1].number == articles[i].number) {
      BuildPlan::Slot first;
      BuildPlan::Slot again;
      if (!writer.ReadSlot(articles[unique - 1], first) || !writer.ReadSlot(articles[i], again)) {
        return false;
      }
      const std::size_t before = report.errors.size();
      report.errors.push_back({files.Path(articles[i].file), again.number_line,
                               "Number " + Digits(again.record) + " is already used by " +
                                   Printable(files.Path(articles[unique - 1].file)) + ":" +
                                   std::to_string(first.number_line)});
      SetAside(report, before, keep_going);
      continue;
    }
    articles[unique++] = articles[i];
  }
  articles.resize(unique);
  return true;
}

// The length of the text the articles make; a problem when it would pass
// what a collection can hold.
int64_t CheckTextLength(const SourceFiles& files, const std::vector<BuildPlan::Entry>& articles,
                        PlanWriter& writer, PlanReport& report) {
  int64_t text_length = 0;
  for (const BuildPlan::Entry& article : articles) {
    // START (text_length + 1) must be a signed 32-bit position too, even for
    // an empty body after a full text file.
    const bool start_fits = text_length < store::kMaxTextLength;
    text_length += article.body_length;
    if (!start_fits || text_length > store::kMaxTextLength) {
      BuildPlan::Slot slot;
      if (!writer.ReadSlot(article, slot)) break;
      report.errors.push_back({files.Path(article.file), slot.body_line,
                               "with this body the text file would hold " +
                                   std::to_string(text_length) + " bytes or more, past the " +
                                   std::to_string(store::kMaxTextLength) +
                                   " a collection can hold"});
      break;
    }
  }
  return text_length;
}

}  // namespace

BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    const PlanSettings& settings, PlanReport& report) {
  BuildPlan plan;
  plan.fs_ = &fs;
  plan.files_ = std::move(files);
  PlanWriter writer(plan, report);
  if (!writer.Open(settings.temp_dir)) return plan;
  std::vector<BuildPlan::Entry>& articles = plan.articles_;
  if (!ReadSources(fs, plan, options, settings, articles, plan.set_aside_, writer, report)) {
    return plan;
  }
  NumberUnnumbered(plan.files_, settings, articles, report);
  if (!DropDuplicates(plan.files_, settings.keep_going, articles, writer, report)) return plan;
  plan.text_length_ = CheckTextLength(plan.files_, articles, writer, report);
  return plan;
}

BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir, int64_t kept_bytes) {
  PlanSettings settings;
  settings.temp_dir = temp_dir;
  settings.kept_bytes = kept_bytes;
  PlanReport report;
  report.errors = std::move(errors);
  report.warnings = std::move(warnings);
  BuildPlan plan = PlanBuild(fs, std::move(files), options, settings, report);
  errors = std::move(report.errors);
  warnings = std::move(report.warnings);
  return plan;
}

}  // namespace intake
