#include "scan/title_hit_feed.h"

#include <algorithm>
#include <string_view>

namespace search {

struct TitleHitFeed::Piece {
  const store::TitleChunk* chunk = nullptr;
  uint32_t begin = 0;  // its first byte of the chunk's text
  std::atomic<int> state{kFree};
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
  stop_.store(true, std::memory_order_relaxed);
  asked_.store(piece_count_, std::memory_order_release);
  asked_.notify_all();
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

bool TitleHitFeed::Take(Piece& piece) {
  int expected = Piece::kFree;
  if (!piece.state.compare_exchange_strong(expected, Piece::kTaken, std::memory_order_acquire)) {
    return false;
  }
  Scan(piece);
  piece.state.store(Piece::kReady, std::memory_order_release);
  piece.state.notify_all();
  return true;
}

void TitleHitFeed::Work() {
  while (!stop_.load(std::memory_order_relaxed)) {
    const std::size_t k = next_piece_.fetch_add(1, std::memory_order_relaxed);
    if (k >= piece_count_) return;
    for (std::size_t asked = asked_.load(std::memory_order_acquire); k > asked + ahead_;
         asked = asked_.load(std::memory_order_acquire)) {
      asked_.wait(asked, std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    // The asker opens what lies within reach before it lets a worker on;
    // a piece beyond is past a chunk that failed to open.
    if (k >= opened_.load(std::memory_order_acquire)) return;
    Take(pieces_[k]);
  }
}

void TitleHitFeed::Start() {
  started_ = true;
  const std::size_t ahead = piece_count_ - std::min(piece_count_, current_ + 1);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads_ - 1), ahead);
  next_piece_.store(current_ + 1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

void TitleHitFeed::Await(std::size_t k) {
  Piece& piece = pieces_[k];
  if (Take(piece)) return;
  for (int state = piece.state.load(std::memory_order_acquire); state != Piece::kReady;
       state = piece.state.load(std::memory_order_acquire)) {
    piece.state.wait(state, std::memory_order_acquire);
  }
}

void TitleHitFeed::OpenThrough(std::size_t k) {
  while (status_.ok() && chunks_opened_ < index_.chunks().size() &&
         first_piece_[chunks_opened_] <= k) {
    status_ = index_.OpenChunk(chunks_opened_);
    if (!status_.ok()) return;
    ++chunks_opened_;
    opened_.store(first_piece_[chunks_opened_], std::memory_order_release);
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
      if (current_ >= opened_.load(std::memory_order_relaxed)) return kEnd;
      if (workers && !started_) Start();
      if (started_) {
        asked_.store(current_, std::memory_order_release);
        asked_.notify_all();
      }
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

}  // namespace search
