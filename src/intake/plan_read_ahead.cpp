// The articles of a plan read back on worker threads ahead of the one
// writer: each worker takes a run of consecutive articles, lays their
// bodies end to end where the text will hold them and places them there
// itself, so the writer only adds the records, in order.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/build_plan.h"
#include "store/signal_block.h"

namespace intake {
namespace {

// A run is about this many bytes of bodies (at most kRunArticles
// articles): one write of the text each, and little handing over beside
// the reading. At most kRunsPerThread runs per thread are read ahead.
constexpr int64_t kRunBytes = 1 << 20;
constexpr std::size_t kRunArticles = 512;
constexpr std::size_t kRunsPerThread = 3;

struct ReadArticle {
  store::ArticleRecord record;
};

class ReadAheadPool {
 public:
  ReadAheadPool(const BuildPlan& plan, const SourceOptions& options, int threads,
                const BuildPlan::PlaceText& place)
      : plan_(plan),
        options_(options),
        place_(place),
        ring_(kRunsPerThread * static_cast<std::size_t>(threads)) {
    // The signals that stop a build reach its own thread, which holds them
    // off while it swaps the collection in, never a worker.
    const store::SignalBlock hold;
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Run(); });
  }
  ReadAheadPool(const ReadAheadPool&) = delete;
  ReadAheadPool& operator=(const ReadAheadPool&) = delete;

  ~ReadAheadPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Article `i`, once read and placed; called for 0, 1, 2 ... in turn.
  // Fails with the first failure of the run it is in, at that article.
  base::Status Take(std::size_t i, const ReadArticle*& out) {
    if (current_ == nullptr || i >= current_->first + current_->items.size()) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (current_ != nullptr) {
        *current_ = Batch{};
        ++runs_taken_;
        room_.notify_all();
      }
      current_ = &ring_[runs_taken_ % ring_.size()];
      ready_.wait(lock, [&] { return current_->full; });
    }
    // A full run is the writer's alone until it hands it back.
    const std::size_t k = i - current_->first;
    if (k >= current_->good) {
      if (current_->thrown) std::rethrow_exception(current_->thrown);
      return current_->failure;
    }
    out = &current_->items[k];
    return base::Status::Ok();
  }

 private:
  struct Batch {
    bool full = false;
    std::size_t first = 0;
    std::vector<ReadArticle> items;
    std::size_t good = 0;  // items read and placed; the next one failed
    base::Status failure;
    std::exception_ptr thrown;
  };

  // How many articles from `first` make the next run.
  std::size_t RunLength(std::size_t first) const {
    std::size_t end = first;
    int64_t bytes = 0;
    while (end < plan_.size() && end - first < kRunArticles && bytes < kRunBytes) {
      bytes += plan_.body_length(end);
      ++end;
    }
    return end - first;
  }

  void Run() {
    std::string body;
    std::string text;
    for (;;) {
      std::size_t run = 0;
      std::size_t first = 0;
      std::size_t count = 0;
      int64_t at = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] {
          return stop_ || next_ >= plan_.size() || runs_begun_ < runs_taken_ + ring_.size();
        });
        if (stop_ || next_ >= plan_.size()) return;
        run = runs_begun_++;
        first = next_;
        count = RunLength(first);
        next_ += count;
        at = next_at_;
        for (std::size_t i = first; i < first + count; ++i) next_at_ += plan_.body_length(i);
      }
      Batch done;
      done.first = first;
      done.items.resize(count);
      text.clear();
      try {
        for (; done.good < count; ++done.good) {
          ReadArticle& item = done.items[done.good];
          done.failure = plan_.Read(first + done.good, options_, item.record, body);
          if (!done.failure.ok()) break;
          text += body;
        }
        // What was read before a failure is placed too: the writer adds
        // those records before it meets the failure.
        const base::Status placed = place_(at, text);
        if (!placed.ok()) {
          done.good = 0;
          done.failure = placed;
        }
      } catch (...) {
        done.thrown = std::current_exception();
        done.good = 0;
      }
      if (text.capacity() > 4 * static_cast<std::size_t>(kRunBytes)) std::string().swap(text);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        Batch& slot = ring_[run % ring_.size()];
        slot = std::move(done);
        slot.full = true;
      }
      ready_.notify_all();
    }
  }

  const BuildPlan& plan_;
  const SourceOptions& options_;
  const BuildPlan::PlaceText& place_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the writer waits for its next run
  std::condition_variable room_;   // the workers wait for room ahead of it
  std::vector<Batch> ring_;
  std::size_t next_ = 0;  // the first article of the next run begun
  int64_t next_at_ = 0;   // where its body goes
  std::size_t runs_begun_ = 0;
  std::size_t runs_taken_ = 0;
  bool stop_ = false;
  Batch* current_ = nullptr;  // the writer's run
  std::vector<std::thread> threads_;
};

}  // namespace

base::Status BuildPlan::ReadAhead(const SourceOptions& options, const PlaceText& place,
                                  const TakeArticle& take) const {
  // Several threads read only from the map of the finished temporary file.
  const int threads = static_cast<int>(
      std::clamp<int64_t>(static_cast<int64_t>(size()) / 2, 1, std::max(threads_, 1)));
  if (threads > 1 && !slots_map_.empty()) {
    ReadAheadPool pool(*this, options, threads, place);
    for (std::size_t i = 0; i < size(); ++i) {
      const ReadArticle* article = nullptr;
      RETURN_IF_ERROR(pool.Take(i, article));
      RETURN_IF_ERROR(take(i, article->record));
    }
    return base::Status::Ok();
  }
  store::ArticleRecord record;
  std::string body;
  int64_t at = 0;
  for (std::size_t i = 0; i < size(); ++i) {
    RETURN_IF_ERROR(Read(i, options, record, body));
    RETURN_IF_ERROR(place(at, body));
    at += static_cast<int64_t>(body.size());
    RETURN_IF_ERROR(take(i, record));
  }
  return base::Status::Ok();
}

}  // namespace intake
