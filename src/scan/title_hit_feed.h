// The rows of the title index whose title holds the keyword, in row order,
// found by worker threads ahead of the one thread that asks for them. The
// titles are cut into pieces of a few hundred KiB; the asking thread scans the
// first 2 MiB of titles alone, so a search that stops there (a common
// keyword's 201st hit) starts no thread, then workers each take the next
// piece nobody has taken and list its hits, never more than a few pieces a
// worker ahead of the asker, so a search that stops leaves little scanned
// for nothing. The asking thread takes a piece itself when no worker has
// got to it yet. Once the asker is done (the feed goes), the workers stop
// at the end of the piece they are on. The chunks are opened as the asker
// comes near them (store::TitleIndex::OpenChunk), in order, each before any
// piece of it goes to a worker, so a search that stops early reads only the
// chunks it reached. Internal to the title scan.
//
//   TitleHitFeed feed(index, matcher, {.threads = 8});
//   for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) ...
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/status.h"
#include "scan/matcher.h"
#include "store/title_index.h"

namespace scan {

struct TitleFeedOptions {
  // Scanning threads, the asking one included; 1 starts none.
  int threads = 1;
  // Bytes of titles per piece of work, and those the asker scans alone
  // first (tests make both tiny).
  std::size_t piece_bytes = std::size_t{256} << 10;
  std::size_t solo_bytes = std::size_t{2} << 20;
};

class TitleHitFeed {
 public:
  static constexpr uint64_t kEnd = UINT64_MAX;
  // Pieces a worker may run ahead of the asker, per worker.
  static constexpr std::size_t kAheadPerWorker = 4;

  // `index` and `matcher` must outlive the feed; the feed opens the chunks
  // of `index` it reaches.
  TitleHitFeed(store::TitleIndex& index, const Matcher& matcher, const TitleFeedOptions& options);
  ~TitleHitFeed();
  TitleHitFeed(const TitleHitFeed&) = delete;
  TitleHitFeed& operator=(const TitleHitFeed&) = delete;

  // The next row (from 0) whose title holds the keyword, after the one the
  // call before returned; kEnd past the last, or at a chunk that could not
  // be opened (status() says why). One thread calls it.
  uint64_t Next();
  // Ok, or why Next ended early: a chunk it reached is damaged.
  const base::Status& status() const { return status_; }

 private:
  struct Piece;

  // Where piece's bytes end in its (open) chunk's text; at or before its
  // begin for a piece past the text.
  std::size_t StopOf(const Piece& piece) const;
  // Lists the hits of piece k (on whichever thread runs it, with mutex_
  // not held).
  void Scan(Piece& piece) const;
  // Takes the piece if nobody has, under `lock`, scans it with `lock` let go
  // and marks it ready; false when it was taken already.
  bool Take(std::unique_lock<std::mutex>& lock, Piece& piece);
  void Await(std::size_t k);
  // The asker is on piece k now: workers may run ahead_ past it.
  void MoveTo(std::size_t k);
  void Work();
  void Start();
  // Opens the chunks up to the one holding piece k, unless one fails.
  void OpenThrough(std::size_t k);

  store::TitleIndex& index_;
  const Matcher& matcher_;
  int threads_;
  std::size_t piece_bytes_;
  std::size_t solo_bytes_;
  std::unique_ptr<Piece[]> pieces_;
  std::size_t piece_count_ = 0;
  std::vector<std::size_t> first_piece_;  // of each chunk, then piece_count_
  std::size_t chunks_opened_ = 0;
  base::Status status_;
  // Every hand-over between the asker and the workers goes through mutex_:
  // each piece's state, opened_, next_piece_, asked_ and stop_ change only
  // while it is held, and whoever waits tests what it waits for under it
  // (see the comment in title_hit_feed.cpp).
  std::mutex mutex_;
  std::condition_variable moved_;  // asked_ grew or stop_ was set: workers wait on it
  std::condition_variable ready_;  // a piece became ready: the asker waits on it
  std::size_t opened_ = 0;         // the pieces of the chunks opened
  std::size_t next_piece_ = 1;
  std::size_t asked_ = 0;           // the piece the asker is on
  std::size_t idle_workers_ = 0;    // waiting on moved_
  const Piece* awaited_ = nullptr;  // the piece the asker waits on ready_ for
  std::size_t ahead_ = 0;           // pieces the workers may run past it
  std::size_t alone_ = 0;           // bytes the asker has scanned alone
  bool stop_ = false;
  std::vector<std::thread> workers_;
  bool started_ = false;
  std::size_t current_ = 0;   // the piece the last Next read from
  std::size_t cursor_ = 0;    // in it, the first hit not yet handed out
  bool primed_ = false;       // the current piece's hits are ready
  uint64_t last_row_ = kEnd;  // the row handed out last
};

}  // namespace scan
