// The occurrences of a keyword in a large text, in file order, found by
// worker threads ahead of the one thread that asks for them. The first
// megabytes the asking thread searches alone, as it asks, so a search that
// stops there starts no thread. The rest is cut into slices (small ones
// first); each worker takes the next slice nobody has taken and lists the
// occurrences that start in it. The asking thread takes a slice itself when
// no worker has got to it yet, and while it waits for one under way it scans
// another. With one thread nothing is started and every occurrence is found
// as it is asked for. Internal to the content scan.
//
//   OccurrenceFeed feed(text, matcher, {.threads = 8});
//   for (std::size_t at = feed.Next(0, end); at != npos; at = feed.Next(at + 1, end)) ...
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/matcher.h"

namespace search {

struct FeedOptions {
  // Threads scanning, the asking one included: 1, none started; 0, as
  // search::ScanThreads says once the front is behind.
  int threads = 0;
  // Every slice, and the front searched alone, this long; 0 for the usual
  // sizes (4 MiB alone, then slices growing from 64 KiB to 4 MiB). Tests
  // make them tiny.
  std::size_t slice_bytes = 0;
};

class OccurrenceFeed {
 public:
  static constexpr std::size_t npos = Matcher::npos;

  // `text` and `matcher` must outlive the feed. Starts no thread: the first
  // call of Next past the front does.
  OccurrenceFeed(std::string_view text, const Matcher& matcher, const FeedOptions& options);
  // Stops the workers and waits for them.
  ~OccurrenceFeed();
  OccurrenceFeed(const OccurrenceFeed&) = delete;
  OccurrenceFeed& operator=(const OccurrenceFeed&) = delete;

  // The offset of the first occurrence that starts in [from, end) and lies
  // wholly inside the text; npos when there is none. Calls must come from
  // one thread, with `from` never smaller than in the call before.
  std::size_t Next(std::size_t from, std::size_t end);

 private:
  struct Slice;

  std::size_t SliceOf(std::size_t at) const;
  // The first occurrence that starts in [from, end), whole in the text.
  std::size_t FindBefore(std::size_t from, std::size_t end) const;
  // Lists the occurrences of slice k (on whichever thread runs it).
  void Scan(Slice& slice, std::size_t k);
  // Scans the next slice nobody has taken; false when there is none left.
  bool TakeNext();
  void Work();
  void Start();  // also settles the slices
  // Makes slice k's list ready: taken here, or waited for.
  void Await(std::size_t k);

  std::string_view text_;
  const Matcher& matcher_;
  FeedOptions options_;
  std::size_t solo_end_ = 0;         // [0, solo_end_) is searched by the asking thread
  std::vector<std::size_t> bounds_;  // slice k is [bounds_[k], bounds_[k + 1])
  std::unique_ptr<Slice[]> slices_;
  std::atomic<std::size_t> next_slice_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
  bool started_ = false;
  std::size_t current_ = 0;  // the slice the last Next ended in
  std::size_t cursor_ = 0;   // in it, the first listed occurrence not yet handed out
};

}  // namespace search
