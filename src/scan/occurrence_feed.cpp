#include "scan/occurrence_feed.h"

#include <algorithm>
#include <system_error>

#include "scan/content_scan.h"

namespace scan {
namespace {

// The front of the text is searched by the asking thread alone, as it asks:
// a search that stops there (hundreds of hits in the first megabytes) would
// only lose the time it takes to start and stop the workers.
constexpr std::size_t kSoloFront = std::size_t{4} << 20;
// But a keyword handed out fewer than kFewInFirstLook times in the front's
// first kFirstLook bytes (absent or rare: some hundred in the front at most,
// so the search most likely reads on past it) starts the workers there, on
// the slices past the front, while this thread searches the rest of it:
// starting them takes about as long as the front (tens of microseconds a
// thread, one after another), which they would otherwise wait through.
constexpr std::size_t kFirstLook = std::size_t{256} << 10;
constexpr std::size_t kFewInFirstLook = 8;
constexpr std::size_t kFirstSlice = std::size_t{64} << 10;
constexpr std::size_t kLargestSlice = std::size_t{4} << 20;
// A worker looks at the stop flag this often within a slice, so a search
// that stops never waits long for its workers.
constexpr std::size_t kStopCheckEvery = std::size_t{256} << 10;
// Occurrences listed per slice at most (a keyword of common letters may
// have one every few bytes); past them the asking thread finds the rest of
// the slice itself, as it needs them.
constexpr std::size_t kListedPerSlice = 4096;
// How many slices past the asking thread's a worker may take: enough to
// keep every core busy (slices grow to 4 MiB; with two a thread, workers
// spent much of an absent keyword's scan waiting for the asking thread to
// move on), few enough that a search stopping early reads at most 256 MiB
// more than it needs.
constexpr std::size_t kSlicesAhead = 4 * kMaxScanThreads;
// (FeedOptions::slices_ahead may set another reach.) Workers that ran out
// of reach sleep until half of it is free to take again, so they wake a few
// times per window instead of once per slice the asking thread moves on
// (with tiny slices, each wake-up of every worker for one slice made the
// threads fight over the mutex).

enum SliceState : int { kFree = 0, kTaken = 1, kDone = 2 };

}  // namespace

// How the threads hand slices over. Everything two threads share (each
// slice's state, next_slice_, asked_, stop_) changes only under mutex_, and
// a thread goes to sleep only through a condition variable's wait, after it
// found, under that same mutex, that what it needs is not there yet:
//
//   workers wait on moved_ while the next free slice lies out of reach of
//   asked_ (and stop_ is not set), counted in idle_workers_; the asking
//   thread moves asked_ under the mutex and, if a worker is idle and
//   enough slices came within reach, notifies moved_ (the destructor sets
//   stop_ under the mutex and always notifies);
//   the asking thread waits on done_ while the slice it needs (awaited_) is
//   taken but not done and it can take none itself; the worker that
//   finishes that slice marks it done under the mutex and notifies done_.
//
// A wake-up cannot be lost: the change a sleeper waits for is made while
// the mutex is held, so it happens either before the sleeper's test (which
// then sees it and does not sleep) or after the sleeper is inside wait(),
// which lets the mutex go only once it is queued to be woken, so the
// notify that follows the change finds it. This rests on the mutex and the
// condition variable alone, not on any ordering of separate atomics. (Idle
// workers are woken only once enough slices are free; one left asleep
// costs parallelism, never progress: the asking thread takes any slice
// nobody has taken, and waits only for one a running worker has.) The
// mutex is taken a few times per slice, and a search outside the tests has
// a few hundred slices of 64 KiB and more. The slice's list is
// written by the thread that scans it with the mutex let go and read by
// the asking thread after it saw the slice done under the mutex, which
// orders the two.
struct OccurrenceFeed::Slice {
  int state = kFree;  // under mutex_
  // The occurrences whose keys lie in the slice, in order.
  std::vector<Matcher::Occurrence> listed;
  // Every occurrence of the slice is listed; else the next one can have its
  // key anywhere from resume on.
  bool complete = false;
  std::size_t resume = 0;
};

OccurrenceFeed::OccurrenceFeed(std::string_view text, const Matcher& matcher,
                               const FeedOptions& options)
    : text_(text),
      matcher_(matcher),
      options_(options),
      slices_ahead_(options.slices_ahead > 0 ? options.slices_ahead : kSlicesAhead) {
  solo_end_ =
      options.threads == 1
          ? text.size()
          : std::min(text.size(), options.slice_bytes > 0 ? options.slice_bytes : kSoloFront);
}

OccurrenceFeed::~OccurrenceFeed() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  // Wakes the workers waiting for the asking thread to move on.
  moved_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::size_t OccurrenceFeed::SliceOf(std::size_t at) const {
  return static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), at) -
                                  bounds_.begin()) -
         1;
}

void OccurrenceFeed::Scan(Slice& slice, std::size_t k, int worker) {
  const std::size_t end = bounds_[k + 1];
  std::size_t key = bounds_[k];
  if (options_.job != nullptr) {
    options_.job->Run(k, key, end, worker, stop_);
    return;
  }
  while (key < end) {
    if (stop_.load(std::memory_order_relaxed)) break;
    const std::size_t part_end = std::min(end, key + kStopCheckEvery);
    for (;;) {
      const Matcher::Occurrence found = matcher_.FindKeyed(text_, key, part_end);
      if (!found.found()) break;
      if (slice.listed.size() ==
          (options_.listed_per_slice > 0 ? options_.listed_per_slice : kListedPerSlice)) {
        slice.resume = found.key;
        return;
      }
      slice.listed.push_back(found);
      key = found.key + 1;
    }
    key = part_end;
  }
  slice.complete = key >= end;
  slice.resume = key;
}

void OccurrenceFeed::ScanTaken(std::unique_lock<std::mutex>& lock, std::size_t k, int worker) {
  lock.unlock();
  Scan(slices_[k], k, worker);
  lock.lock();
  slices_[k].state = kDone;
  // Only the asking thread waits on done_, and only for awaited_.
  if (k == awaited_) done_.notify_one();
}

std::size_t OccurrenceFeed::TakeNextLocked() {
  const std::size_t count = bounds_.size() - 1;
  while (!stop_.load(std::memory_order_relaxed) && next_slice_ < count &&
         next_slice_ < asked_ + slices_ahead_) {
    const std::size_t k = next_slice_++;
    // The asking thread may have taken it already.
    if (slices_[k].state == kFree) {
      slices_[k].state = kTaken;
      return k;
    }
  }
  return npos;
}

void OccurrenceFeed::Work(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const std::size_t k = TakeNextLocked();
    if (k != npos) {
      ScanTaken(lock, k, worker);
      continue;
    }
    if (stop_.load(std::memory_order_relaxed) || next_slice_ >= bounds_.size() - 1) {
      if (options_.job != nullptr) {
        lock.unlock();
        options_.job->Finish(worker);
      }
      return;
    }
    // The next free slice is out of reach until the asking thread moves on.
    ++idle_workers_;
    moved_.wait(lock);
    --idle_workers_;
  }
}

// Cuts the rest of the text into slices and starts the workers: one here,
// which starts the others, so the asking thread pays for one thread's start
// only. The number of threads is looked up only now, as a search that stops
// in the front never needs it.
void OccurrenceFeed::Start() {
  started_ = true;
  const int threads =
      options_.threads > 0 ? std::min(options_.threads, kMaxScanThreads) : ScanThreads();
  if (threads <= 1) {
    solo_end_ = text_.size();
    return;
  }
  for (std::size_t at = solo_end_, size = kFirstSlice; at < text_.size();) {
    bounds_.push_back(at);
    const std::size_t slice = options_.slice_bytes > 0 ? options_.slice_bytes : size;
    at += std::min(slice, text_.size() - at);
    size = std::min(size * 2, kLargestSlice);
  }
  bounds_.push_back(text_.size());
  slices_ = std::make_unique<Slice[]>(bounds_.size() - 1);
  if (options_.job != nullptr) options_.job->Prepare(bounds_.size() - 1);
  const int helpers = threads - 1;
  // A thread that cannot be started is no error: the asking thread takes
  // every slice that no worker took, so the scan ends all the same.
  try {
    workers_.emplace_back([this, helpers] {
      std::vector<std::thread> others;
      try {
        for (int i = 1; i < helpers && !stop_.load(std::memory_order_relaxed); ++i) {
          others.emplace_back([this, i] { Work(i + 1); });
        }
      } catch (const std::system_error&) {
      }
      Work(1);
      for (std::thread& other : others) other.join();
    });
  } catch (const std::system_error&) {
  }
}

void OccurrenceFeed::Await(std::size_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slice& slice = slices_[k];
  if (slice.state == kFree) {
    slice.state = kTaken;
    ScanTaken(lock, k);
    return;
  }
  // A slice under way: rather than idle, scan one further on meanwhile, or
  // the workers and this thread would only take turns.
  while (slice.state != kDone) {
    const std::size_t other = TakeNextLocked();
    if (other != npos) {
      ScanTaken(lock, other);
    } else {
      awaited_ = k;
      done_.wait(lock);
      awaited_ = npos;
    }
  }
}

OccurrenceFeed::Occurrence OccurrenceFeed::Next(std::size_t from, std::size_t key_end) {
  key_end = std::min(key_end, text_.size());
  // Keys below searched_ were handed out or found without one; an
  // occurrence starting at `from` or later has its key there or later.
  const std::size_t key = std::max(from, searched_);
  if (key >= key_end) return {};
  const Occurrence found = Search(from, key, key_end);
  searched_ = found.found() ? found.key + 1 : key_end;
  return found;
}

OccurrenceFeed::Occurrence OccurrenceFeed::Search(std::size_t from, std::size_t key,
                                                  std::size_t key_end) {
  if (key < solo_end_) {
    // The first part of the front tells when the workers start.
    const std::size_t look_end = started_ ? 0 : std::min(solo_end_, kFirstLook);
    if (key < look_end) {
      const std::size_t part_end = std::min(key_end, look_end);
      const Occurrence found = FindFrom(from, key, part_end);
      if (found.found()) ++looked_found_;
      if (found.found() || part_end == key_end) return found;
      key = part_end;
    }
    if (!started_ && looked_found_ < kFewInFirstLook && solo_end_ < text_.size()) Start();
    const std::size_t part_end = std::min(key_end, solo_end_);
    const Occurrence found = FindFrom(from, key, part_end);
    if (found.found() || part_end == key_end) return found;
    key = part_end;
  }
  if (!started_) {
    Start();
    // One thread after all: all of the text is searched here.
    if (key < solo_end_) return FindFrom(from, key, key_end);
  }
  for (;;) {
    const std::size_t k = SliceOf(key);
    if (k != current_) MoveTo(k);
    Await(k);
    Slice& slice = slices_[k];
    const std::size_t slice_end = bounds_[k + 1];
    while (cursor_ < slice.listed.size() &&
           (slice.listed[cursor_].begin < from || slice.listed[cursor_].key < key)) {
      ++cursor_;
    }
    if (cursor_ < slice.listed.size()) {
      const Occurrence& found = slice.listed[cursor_];
      return found.key < key_end ? found : Occurrence{};
    }
    if (!slice.complete) {
      // Past what the list holds: look for the rest here.
      const Occurrence found =
          FindFrom(from, std::max(key, slice.resume), std::min(key_end, slice_end));
      if (found.found()) return found;
    }
    if (key_end <= slice_end) return {};
    key = slice_end;
  }
}

void OccurrenceFeed::MoveTo(std::size_t k) {
  // Slices behind are done with: give their lists back (only a finished
  // one: one jumped over may still be under way).
  std::vector<Occurrence> behind;
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (slices_[current_].state == kDone) behind.swap(slices_[current_].listed);
    asked_ = k;
    const std::size_t count = bounds_.size() - 1;
    const std::size_t reach = std::min(count, asked_ + slices_ahead_);
    wake = idle_workers_ > 0 && next_slice_ < reach &&
           reach - next_slice_ >= std::min(slices_ahead_ / 2, count - next_slice_);
  }
  if (wake) moved_.notify_all();
  current_ = k;
  cursor_ = 0;
}

OccurrenceFeed::Occurrence OccurrenceFeed::FindFrom(std::size_t from, std::size_t key_from,
                                                    std::size_t key_end) const {
  for (;;) {
    const Occurrence found = matcher_.FindKeyed(text_, key_from, key_end);
    if (!found.found() || found.begin >= from) return found;
    key_from = found.key + 1;
  }
}

}  // namespace scan
