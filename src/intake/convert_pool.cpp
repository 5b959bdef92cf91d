#include "intake/convert_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/article_number.h"
#include "intake/distinct_titles.h"
#include "intake/encoding.h"
#include "intake/folder_config.h"
#include "intake/plan_numbers.h"
#include "intake/plan_source.h"
#include "store/record.h"
#include "store/signal_block.h"

namespace intake {
namespace {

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
  // Written to the temporary file by the worker (its body dropped from
  // memory then): where its slot starts, or why it could not be written.
  bool spooled = false;
  uint64_t slot = 0;
  base::Status spool_failure;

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
  // Run by the worker on each run once its sources are converted.
  using Finish = std::function<void(std::vector<Converted>& items, std::string& buffer)>;

  ConvertPool(platform::FileSystem& fs, const SourceFiles& files, int threads, Work work,
              Finish finish)
      : fs_(fs),
        files_(files),
        work_(std::move(work)),
        finish_(std::move(finish)),
        ring_(kRunsPerThread * static_cast<std::size_t>(threads)) {
    // The signals that stop a build reach its own thread, which holds them
    // off while it swaps the collection in, never a worker.
    const store::SignalBlock hold;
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
    std::string buffer;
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
      for (std::size_t k = 0; k < count; ++k) {
        try {
          work_(first + k, opener, bytes, items[k]);
        } catch (...) {
          items[k].thrown = std::current_exception();
        }
      }
      try {
        finish_(items, buffer);
      } catch (...) {
        // Not written: the writer writes them itself.
        for (Converted& item : items) item.spooled = false;
      }
      int64_t held = 0;
      for (const Converted& item : items) held += item.held();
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
  const Finish finish_;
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

// What the temporary file keeps of a parsed source ahead of its body (kept
// when `keep`, at `kept_at`): its slot and its page's address.
void AppendSlot(const Planned& source, bool keep, uint64_t kept_at, std::string& to) {
  const Article& a = source.article;
  const BuildPlan::Slot slot{store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0),
                             a.number_line,
                             a.body_line,
                             source.body_offset,
                             FieldsHash(a),
                             source.size,
                             source.mtime_ns,
                             source.hash,
                             static_cast<uint32_t>(a.origin_url.size()),
                             static_cast<uint8_t>(keep ? 1 : 0),
                             kept_at};
  to.append(reinterpret_cast<const char*>(&slot), sizeof(slot));
  to += a.origin_url;
}

bool Spooled(const Converted& item) {
  return !item.thrown && item.planned.ok() && item.source.parsed;
}

// On the worker: the run's parsed sources written to the temporary file at
// once, their slots first and then the bodies of those that have one of
// their own (the writer drops a body past its budget from the file
// again), so that the bodies wait in the page cache and not in memory.
void SpoolRun(PlanWriter& writer, std::vector<Converted>& items, std::string& buffer) {
  // A large body is written where it lies, not copied.
  constexpr std::size_t kCopied = 1 << 20;
  uint64_t slots = 0;
  uint64_t length = 0;
  for (Converted& item : items) {
    if (!Spooled(item)) continue;
    item.slot = slots;
    slots += sizeof(BuildPlan::Slot) + item.source.article.origin_url.size();
    if (item.source.body_offset < 0) length += item.source.article.body.size();
  }
  if (slots == 0) return;
  length += slots;
  const uint64_t at = writer.Reserve(length);
  uint64_t written_to = at;
  base::Status written;
  buffer.clear();
  const auto flush = [&] {
    if (written.ok() && !buffer.empty()) written = writer.WriteAt(written_to, buffer);
    written_to += buffer.size();
    buffer.clear();
  };
  uint64_t kept_at = at + slots;
  for (const Converted& item : items) {
    if (!Spooled(item)) continue;
    const bool keep = item.source.body_offset < 0;
    AppendSlot(item.source, keep, kept_at, buffer);
    if (keep) kept_at += item.source.article.body.size();
  }
  for (const Converted& item : items) {
    if (!Spooled(item) || item.source.body_offset >= 0) continue;
    const std::string& body = item.source.article.body;
    if (body.size() < kCopied) {
      buffer += body;
      if (buffer.size() >= kCopied) flush();
      continue;
    }
    flush();
    if (written.ok()) written = writer.WriteAt(written_to, body);
    written_to += body.size();
  }
  flush();
  for (Converted& item : items) {
    if (!Spooled(item)) continue;
    item.spooled = true;
    item.slot += at;
    item.spool_failure = written;
    if (written.ok()) std::string().swap(item.source.article.body);
  }
  if (buffer.capacity() > 2 * kCopied) std::string().swap(buffer);
}

}  // namespace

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
  if (threads > 1) {
    pool.emplace(fs, files, threads, convert,
                 [&](std::vector<Converted>& items, std::string& buffer) {
                   SpoolRun(writer, items, buffer);
                 });
  }
  SourceOpener opener(fs, files);
  std::string bytes;
  int64_t kept = 0;
  std::string slot_bytes;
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
    if (converted.spooled) {
      if (!converted.spool_failure.ok()) {
        writer.Failed(converted.spool_failure);
        return false;
      }
      entry.slot = converted.slot;
      if (source.body_offset < 0 && !keep && !writer.DropKeptBody(entry.slot)) return false;
    } else {
      entry.slot = writer.position();
      slot_bytes.clear();
      AppendSlot(source, keep, entry.slot + sizeof(BuildPlan::Slot) + a.origin_url.size(),
                 slot_bytes);
      if (!writer.Append(slot_bytes) || (keep && !writer.Append(a.body))) return false;
    }
    entries.push_back(entry);
    titles.Note(path, options.format.value_or(FormatFromName(path)), a);
  }
  return writer.Flush() && RetitleShared(titles, entries, writer);
}

}  // namespace intake
