#include "scan/title_hit_feed.h"

#include <algorithm>
#include <string_view>

namespace scan {

// How the threads hand pieces over. Everything two threads share (each
// piece's state, opened_, next_piece_, asked_, stop_) changes only under
// mutex_, and a thread goes to sleep only through a condition variable's
// wait, after it found, under that same mutex, that what it needs is not
// there yet:
//
//   workers wait on moved_ while the next piece nobody drew lies more than
//   ahead_ past asked_ (and stop_ is not set), counted in idle_workers_;
//   the asker moves asked_ under the mutex and, if a worker is idle and
//   enough pieces came within reach, notifies moved_ (the destructor sets
//   stop_ under the mutex and always notifies);
//   the asker waits on ready_ while the piece it needs (awaited_) is taken
//   but not ready; the worker that finishes that piece marks it ready under
//   the mutex and notifies ready_.
//
// A wake-up cannot be lost: the change a sleeper waits for is made while
// the mutex is held, so it happens either before the sleeper's test (which
// then sees it and does not sleep) or after the sleeper is inside wait(),
// which lets the mutex go only once it is queued to be woken, so the
// notify that follows the change finds it. This rests on the mutex and the
// condition variable alone, not on any ordering of separate atomics. (Idle
// workers are woken only once enough pieces are within reach; one left
// asleep costs parallelism, never progress: the asker takes any piece
// nobody has taken, and waits only for one a running worker has.) The
// chunks the asker opens (OpenThrough) and a piece's hits, written with the
// mutex let go, are read by another thread only after it saw opened_, or
// the piece ready, under the mutex, which orders the two.
struct TitleHitFeed::Piece {
  const store::TitleChunk* chunk = nullptr;
  uint32_t begin = 0;          // its first byte of the chunk's text
  int state = kFree;           // under mutex_
  std::vector<uint32_t> hits;  // rows of the chunk

  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kReady = 2;
};

// The pieces are cut by bytes, not rows, so setting them up reads nothing
// of the titles: a title cut in two may hit in both pieces, and Next hands
// its row out once. A chunk unopened tells only its rows, so it gets the
// pieces its rows' longest titles would fill; those past its text are
// empty.
TitleHitFeed::TitleHitFeed(store::TitleIndex& index, const Matcher& matcher,
                           const TitleFeedOptions& options)
    : index_(index),
      matcher_(matcher),
      threads_(std::max(options.threads, 1)),
      piece_bytes_(std::max<std::size_t>(options.piece_bytes, 1)),
      solo_bytes_(options.solo_bytes) {
  for (const store::TitleChunk& chunk : index.chunks()) {
    first_piece_.push_back(piece_count_);
    // A chunk's text length is a u32, whatever a damaged head says.
    const std::size_t most =
        std::min<std::size_t>(std::size_t{chunk.rows} * (store::kTitleWidth + 1), UINT32_MAX);
    piece_count_ += (most + piece_bytes_ - 1) / piece_bytes_;
  }
  first_piece_.push_back(piece_count_);
  pieces_ = std::make_unique<Piece[]>(piece_count_);
  for (std::size_t c = 0; c < index.chunks().size(); ++c) {
    for (std::size_t k = first_piece_[c]; k < first_piece_[c + 1]; ++k) {
      pieces_[k].chunk = &index.chunks()[c];
      pieces_[k].begin = static_cast<uint32_t>((k - first_piece_[c]) * piece_bytes_);
    }
  }
  ahead_ = kAheadPerWorker * static_cast<std::size_t>(threads_);
}

TitleHitFeed::~TitleHitFeed() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  moved_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::size_t TitleHitFeed::StopOf(const Piece& piece) const {
  return std::min<std::size_t>(piece.begin + piece_bytes_, piece.chunk->text_bytes);
}

// The piece's titles are searched as one text: the NUL after each keeps an
// occurrence inside one title. An occurrence belongs to the piece it starts
// in, so the text searched runs on a keyword's length past the piece. After
// a hit the search goes on at the next title. Ends that a damaged file put
// out of order only make a wrong row here, caught when its record is read.
void TitleHitFeed::Scan(Piece& piece) const {
  const store::TitleChunk& chunk = *piece.chunk;
  const std::size_t stop = StopOf(piece);
  if (piece.begin >= stop) return;
  const std::size_t reach = std::min<std::size_t>(stop + matcher_.size(), chunk.text_bytes);
  const std::string_view text(chunk.text, reach);
  uint32_t low = 0;  // no later hit lies in a row before it
  for (std::size_t at = matcher_.Find(text, piece.begin); at != Matcher::npos && at < stop;) {
    // The row whose NUL is the first after the occurrence.
    uint32_t high = chunk.rows;
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      if (chunk.End(mid) <= at) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low >= chunk.rows) break;
    piece.hits.push_back(low);
    const std::size_t next = std::max<std::size_t>(chunk.End(low), at) + 1;
    ++low;
    if (next >= stop) break;
    at = matcher_.Find(text, next);
  }
}

bool TitleHitFeed::Take(std::unique_lock<std::mutex>& lock, Piece& piece) {
  if (piece.state != Piece::kFree) return false;
  piece.state = Piece::kTaken;
  lock.unlock();
  Scan(piece);
  lock.lock();
  piece.state = Piece::kReady;
  // Only the asker waits on ready_, and only for awaited_.
  if (&piece == awaited_) ready_.notify_one();
  return true;
}

void TitleHitFeed::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_ && next_piece_ < piece_count_) {
    if (next_piece_ > asked_ + ahead_) {
      ++idle_workers_;
      moved_.wait(lock);
      --idle_workers_;
      continue;
    }
    const std::size_t k = next_piece_++;
    // The asker opens what lies within reach before it lets a worker on;
    // a piece beyond is past a chunk that failed to open.
    if (k >= opened_) return;
    Take(lock, pieces_[k]);
  }
}

void TitleHitFeed::Start() {
  started_ = true;
  const std::size_t ahead = piece_count_ - std::min(piece_count_, current_ + 1);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads_ - 1), ahead);
  next_piece_ = current_ + 1;  // before any worker starts
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

void TitleHitFeed::Await(std::size_t k) {
  std::unique_lock<std::mutex> lock(mutex_);
  Piece& piece = pieces_[k];
  if (Take(lock, piece)) return;
  awaited_ = &piece;
  ready_.wait(lock, [&] { return piece.state == Piece::kReady; });
  awaited_ = nullptr;
}

void TitleHitFeed::MoveTo(std::size_t k) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    asked_ = k;
    // Idle workers wake when half their reach is free again, not for every
    // piece: with tiny pieces, waking them all each time made them fight
    // over the mutex.
    const std::size_t reach = std::min(piece_count_, asked_ + ahead_ + 1);
    wake = idle_workers_ > 0 && next_piece_ < reach &&
           reach - next_piece_ >= std::min(ahead_ / 2, piece_count_ - next_piece_);
  }
  if (wake) moved_.notify_all();
}

void TitleHitFeed::OpenThrough(std::size_t k) {
  while (status_.ok() && chunks_opened_ < index_.chunks().size() &&
         first_piece_[chunks_opened_] <= k) {
    status_ = index_.OpenChunk(chunks_opened_);
    if (!status_.ok()) return;
    ++chunks_opened_;
    const std::lock_guard<std::mutex> lock(mutex_);
    opened_ = first_piece_[chunks_opened_];
  }
}

uint64_t TitleHitFeed::Next() {
  while (current_ < piece_count_) {
    if (!primed_) {
      // The first pieces are scanned here alone; the workers start once the
      // search has gone past them, and may take any piece within their
      // reach of this one, so its chunks are opened first.
      const bool workers = started_ || (threads_ > 1 && current_ > 0 && alone_ >= solo_bytes_);
      OpenThrough(workers ? current_ + ahead_ : current_);
      if (current_ >= opened_) return kEnd;  // its one writer reads it
      if (workers && !started_) Start();
      if (started_) MoveTo(current_);
      Await(current_);
      primed_ = true;
      cursor_ = 0;
    }
    const Piece& piece = pieces_[current_];
    while (cursor_ < piece.hits.size()) {
      const uint64_t row = piece.chunk->first_row + piece.hits[cursor_++];
      if (row == last_row_) continue;  // a title cut between two pieces
      last_row_ = row;
      return row;
    }
    std::vector<uint32_t>().swap(pieces_[current_].hits);  // handed out: let it go
    if (!started_) {
      alone_ += std::max<std::size_t>(StopOf(piece), piece.begin) - piece.begin;
    }
    ++current_;
    primed_ = false;
  }
  return kEnd;
}

}  // namespace scan
