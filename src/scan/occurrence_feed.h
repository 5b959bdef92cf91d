// The occurrences of a keyword in a large text, in file order, found by
// worker threads ahead of the one thread that asks for them. The first
// megabytes the asking thread searches alone, as it asks, so a search that
// stops there starts no thread (a keyword seldom found in their first
// part starts the workers meanwhile). The rest is cut into slices (small ones
// first); each worker takes the next slice nobody has taken and lists the
// occurrences that start in it. The asking thread takes a slice itself when
// no worker has got to it yet, and while it waits for one under way it scans
// another. With one thread nothing is started and every occurrence is found
// as it is asked for. The slices cut the text by the occurrences' keys
// (Matcher::Occurrence), so an occurrence that runs across a slice's edge
// is listed once. Workers run at most a few dozen slices ahead of the asking
// thread, so a search that stops early (its 201st hit) leaves most of the
// text unread, and they stop as soon as the feed goes. Internal to the
// content scan.
//
//   OccurrenceFeed feed(text, matcher, {.threads = 8});
//   for (auto o = feed.Next(0, end); o.found(); o = feed.Next(o.begin + 1, end)) ...
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/matcher.h"

namespace scan {

// Work done on each slice in place of listing its occurrences, by whichever
// thread takes the slice: a scan that does its own work with every
// occurrence of a slice (the content scan's crediting) hands it out this
// way and reads what each slice's work left with OccurrenceFeed::Take.
class SliceJob {
 public:
  virtual ~SliceJob() = default;
  // Once the slices are settled, before any Run: their number.
  virtual void Prepare(std::size_t slices) = 0;
  // Slice k, the keys [begin, end). `worker` numbers the thread: 0 the
  // asking one, 1 up to kMaxScanThreads - 1 each worker, so a job may keep
  // what a thread needs by that number. `stop` is set once the feed goes:
  // a long run looks at it now and then and may leave the rest.
  virtual void Run(std::size_t k, std::size_t begin, std::size_t end, int worker,
                   const std::atomic<bool>& stop) = 0;
  // Worker `worker` (1 up) runs no more slices: what it kept may go, on
  // its own thread, while the others work on.
  virtual void Finish(int worker) { (void)worker; }
};

struct FeedOptions {
  // Threads scanning, the asking one included: 1, none started; 0, as
  // scan::ScanThreads says when the workers start.
  int threads = 0;
  // Every slice, and the front searched alone, this long; 0 for the usual
  // sizes (4 MiB alone, then slices growing from 64 KiB to 4 MiB). Tests
  // make them tiny.
  std::size_t slice_bytes = 0;
  // Occurrences a worker lists per slice before it leaves the rest to the
  // asking thread; 0 for the usual number. A caller that takes every
  // occurrence of a common keyword (a ranking counts them) lists more.
  std::size_t listed_per_slice = 0;
  // When set, each slice's work is the job's: nothing is listed, and the
  // asking thread takes slices with Take, not occurrences with Next. Must
  // outlive the feed.
  SliceJob* job = nullptr;
  // How many slices past the asking thread's a worker may take; 0 for the
  // usual number. What a job leaves for each slice waits that far ahead.
  std::size_t slices_ahead = 0;
};

class OccurrenceFeed {
 public:
  static constexpr std::size_t npos = Matcher::npos;
  using Occurrence = Matcher::Occurrence;

  // `text` and `matcher` must outlive the feed. Starts no thread: the first
  // call of Next past the front, or past its first part, does.
  OccurrenceFeed(std::string_view text, const Matcher& matcher, const FeedOptions& options);
  // Stops the workers and waits for them.
  ~OccurrenceFeed();
  OccurrenceFeed(const OccurrenceFeed&) = delete;
  OccurrenceFeed& operator=(const OccurrenceFeed&) = delete;

  // The first occurrence that starts at `from` or later, has its key before
  // `key_end` and lies wholly inside the text; not found when there is
  // none. Calls must come from one thread, with `from` and `key_end` never
  // smaller than in the call before; an occurrence handed out is never
  // handed out again.
  Occurrence Next(std::size_t from, std::size_t key_end);

  // With a job: the keys [0, front_end()) are no slice's, the asking
  // thread's own; StartSlices cuts the rest into slices and starts the
  // workers (after it, front_end() is the text's size when one thread was
  // all there was, and there are no slices).
  std::size_t front_end() const { return solo_end_; }
  void StartSlices() {
    if (!started_) Start();
  }
  std::size_t slice_count() const { return bounds_.empty() ? 0 : bounds_.size() - 1; }
  std::size_t slice_begin(std::size_t k) const { return bounds_[k]; }
  std::size_t slice_end(std::size_t k) const { return bounds_[k + 1]; }
  // The asking thread moves on to slice k (never back) and waits until the
  // job has run on it, running it itself when no worker has taken it: what
  // the job left for k may be read from now on.
  void Take(std::size_t k) {
    if (k != current_) MoveTo(k);
    Await(k);
  }

 private:
  struct Slice;

  std::size_t SliceOf(std::size_t at) const;
  // The first occurrence that starts at `from` or later with its key in
  // [key_from, key_end).
  Occurrence FindFrom(std::size_t from, std::size_t key_from, std::size_t key_end) const;
  // Lists the occurrences of slice k (on whichever thread runs it, with
  // mutex_ not held).
  void Scan(Slice& slice, std::size_t k, int worker);
  // Scans slice k, taken under `lock`, and marks it done; `lock` is let go
  // meanwhile and held again on return.
  void ScanTaken(std::unique_lock<std::mutex>& lock, std::size_t k, int worker = 0);
  // The next slice nobody has taken, now taken, within reach of the asking
  // thread; npos when there is none to take now.
  std::size_t TakeNextLocked();
  void Work(int worker);
  void Start();  // also settles the slices
  // Next, for keys from `key` on.
  Occurrence Search(std::size_t from, std::size_t key, std::size_t key_end);
  // The asking thread moves on to slice k.
  void MoveTo(std::size_t k);
  // Makes slice k's list ready: taken here, or waited for.
  void Await(std::size_t k);

  std::string_view text_;
  const Matcher& matcher_;
  FeedOptions options_;
  std::size_t slices_ahead_;
  std::size_t solo_end_ = 0;         // [0, solo_end_) is searched by the asking thread
  std::size_t looked_found_ = 0;     // handed out in the front's first part
  std::vector<std::size_t> bounds_;  // slice k is [bounds_[k], bounds_[k + 1])
  std::unique_ptr<Slice[]> slices_;
  // Every hand-over between the asking thread and the workers goes through
  // mutex_: each slice's state, next_slice_, asked_ and stop_ change only
  // while it is held, and whoever waits tests what it waits for under it
  // (see the comment in occurrence_feed.cpp).
  std::mutex mutex_;
  std::condition_variable moved_;  // asked_ grew or stop_ was set: workers wait on it
  std::condition_variable done_;   // a slice became done: the asking thread waits on it
  std::size_t next_slice_ = 0;
  // The slice the asking thread is in: workers keep within reach of it.
  std::size_t asked_ = 0;
  std::size_t idle_workers_ = 0;  // waiting on moved_
  std::size_t awaited_ = npos;    // the slice the asking thread waits on done_ for
  // Written under mutex_; also read without it inside a slice's scan, only
  // to stop early.
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  bool started_ = false;
  std::size_t current_ = 0;   // the slice the last Next ended in
  std::size_t cursor_ = 0;    // in it, the first listed occurrence not yet handed out
  std::size_t searched_ = 0;  // every key below it was handed out or has no occurrence
};

}  // namespace scan
