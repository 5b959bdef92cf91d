#include "scan/occurrence_feed.h"

#include <algorithm>
#include <system_error>

#include "scan/content_scan.h"

namespace search {
namespace {

// The front of the text is searched by the asking thread alone, as it asks:
// a search that stops there (hundreds of hits in the first megabytes) would
// only lose the time it takes to start and stop the workers.
constexpr std::size_t kSoloFront = std::size_t{4} << 20;
constexpr std::size_t kFirstSlice = std::size_t{64} << 10;
constexpr std::size_t kLargestSlice = std::size_t{4} << 20;
// A worker looks at the stop flag this often within a slice, so a search
// that stops never waits long for its workers.
constexpr std::size_t kStopCheckEvery = std::size_t{256} << 10;
// Occurrences listed per slice at most (a keyword of common letters may
// have one every few bytes); past them the asking thread finds the rest of
// the slice itself, as it needs them.
constexpr std::size_t kListedPerSlice = 4096;

enum SliceState : int { kFree = 0, kTaken = 1, kDone = 2 };

}  // namespace

struct OccurrenceFeed::Slice {
  std::atomic<int> state{kFree};
  // Offsets from the slice's start, ascending.
  std::vector<uint32_t> listed;
  // Every occurrence of the slice is listed; else the next one can lie
  // anywhere from resume on.
  bool complete = false;
  std::size_t resume = 0;
};

OccurrenceFeed::OccurrenceFeed(std::string_view text, const Matcher& matcher,
                               const FeedOptions& options)
    : text_(text), matcher_(matcher), options_(options) {
  solo_end_ =
      options.threads == 1
          ? text.size()
          : std::min(text.size(), options.slice_bytes > 0 ? options.slice_bytes : kSoloFront);
}

OccurrenceFeed::~OccurrenceFeed() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& worker : workers_) worker.join();
}

std::size_t OccurrenceFeed::SliceOf(std::size_t at) const {
  return static_cast<std::size_t>(std::upper_bound(bounds_.begin(), bounds_.end(), at) -
                                  bounds_.begin()) -
         1;
}

void OccurrenceFeed::Scan(Slice& slice, std::size_t k) {
  const std::size_t begin = bounds_[k];
  const std::size_t end = bounds_[k + 1];
  std::size_t from = begin;
  while (from < end) {
    if (stop_.load(std::memory_order_relaxed)) break;
    const std::size_t part_end = std::min(end, from + kStopCheckEvery);
    for (;;) {
      const std::size_t at = FindBefore(from, part_end);
      if (at == Matcher::npos) break;
      if (slice.listed.size() == kListedPerSlice) {
        slice.resume = at;
        return;
      }
      slice.listed.push_back(static_cast<uint32_t>(at - begin));
      from = at + 1;
    }
    from = part_end;
  }
  slice.complete = from >= end;
  slice.resume = from;
}

bool OccurrenceFeed::TakeNext() {
  const std::size_t k = next_slice_.fetch_add(1, std::memory_order_relaxed);
  if (k >= bounds_.size() - 1) return false;
  Slice& slice = slices_[k];
  int expected = kFree;
  // The asking thread may have taken it already.
  if (slice.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
    Scan(slice, k);
    slice.state.store(kDone, std::memory_order_release);
    slice.state.notify_one();
  }
  return true;
}

void OccurrenceFeed::Work() {
  while (!stop_.load(std::memory_order_relaxed) && TakeNext()) {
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
  const int helpers = threads - 1;
  // A thread that cannot be started is no error: the asking thread takes
  // every slice that no worker took, so the scan ends all the same.
  try {
    workers_.emplace_back([this, helpers] {
      std::vector<std::thread> others;
      try {
        for (int i = 1; i < helpers && !stop_.load(std::memory_order_relaxed); ++i) {
          others.emplace_back([this] { Work(); });
        }
      } catch (const std::system_error&) {
      }
      Work();
      for (std::thread& other : others) other.join();
    });
  } catch (const std::system_error&) {
  }
}

void OccurrenceFeed::Await(std::size_t k) {
  Slice& slice = slices_[k];
  int expected = kFree;
  if (slice.state.compare_exchange_strong(expected, kTaken, std::memory_order_acquire)) {
    Scan(slice, k);
    slice.state.store(kDone, std::memory_order_relaxed);
    return;
  }
  // A slice under way: rather than idle, scan one further on meanwhile, or
  // the workers and this thread would only take turns.
  for (int state = slice.state.load(std::memory_order_acquire); state != kDone;
       state = slice.state.load(std::memory_order_acquire)) {
    if (!TakeNext()) slice.state.wait(state, std::memory_order_acquire);
  }
}

std::size_t OccurrenceFeed::Next(std::size_t from, std::size_t end) {
  end = std::min(end, text_.size());
  if (from >= end) return npos;
  if (from < solo_end_) {
    const std::size_t part_end = std::min(end, solo_end_);
    const std::size_t at = FindBefore(from, part_end);
    if (at != npos || part_end == end) return at;
    from = part_end;
  }
  if (!started_) {
    Start();
    // One thread after all: all of the text is searched here.
    if (from < solo_end_) return FindBefore(from, end);
  }
  for (;;) {
    const std::size_t k = SliceOf(from);
    if (k != current_) {
      // Slices behind are done with: give their lists back (only a finished
      // one: one jumped over may still be under way).
      Slice& behind = slices_[current_];
      if (behind.state.load(std::memory_order_acquire) == kDone) {
        std::vector<uint32_t>().swap(behind.listed);
      }
      current_ = k;
      cursor_ = 0;
    }
    Await(k);
    Slice& slice = slices_[k];
    const std::size_t begin = bounds_[k];
    const std::size_t slice_end = bounds_[k + 1];
    while (cursor_ < slice.listed.size() && begin + slice.listed[cursor_] < from) ++cursor_;
    if (cursor_ < slice.listed.size()) {
      const std::size_t at = begin + slice.listed[cursor_];
      return at < end ? at : npos;
    }
    if (!slice.complete) {
      // Past what the list holds: look for the rest here.
      const std::size_t at = FindBefore(std::max(from, slice.resume), std::min(end, slice_end));
      if (at != npos) return at;
    }
    if (end <= slice_end) return npos;
    from = slice_end;
  }
}

std::size_t OccurrenceFeed::FindBefore(std::size_t from, std::size_t end) const {
  const std::size_t length = matcher_.size();
  return matcher_.Find(text_.substr(0, std::min(text_.size(), end + length - 1)), from);
}

}  // namespace search
