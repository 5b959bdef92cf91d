#include "scan/title_hit_feed.h"

#include <algorithm>
#include <string_view>

namespace search {

struct TitleHitFeed::Piece {
  const store::TitleChunk* chunk = nullptr;
  uint32_t first = 0;  // its first row in the chunk
  uint32_t rows = 0;
  uint64_t first_row = 0;
  std::atomic<int> state{kFree};
  std::vector<uint32_t> hits;  // rows within the piece

  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kReady = 2;
};

TitleHitFeed::TitleHitFeed(const store::TitleIndex& index, const Matcher& matcher, int threads,
                           uint32_t piece_rows)
    : matcher_(matcher), threads_(std::max(threads, 1)) {
  piece_rows = std::max<uint32_t>(piece_rows, 1);
  for (const store::TitleChunk& chunk : index.chunks()) {
    piece_count_ += (chunk.rows + piece_rows - 1) / piece_rows;
  }
  pieces_ = std::make_unique<Piece[]>(piece_count_);
  std::size_t k = 0;
  for (const store::TitleChunk& chunk : index.chunks()) {
    for (uint32_t row = 0; row < chunk.rows; row += piece_rows, ++k) {
      pieces_[k].chunk = &chunk;
      pieces_[k].first = row;
      pieces_[k].rows = std::min(piece_rows, chunk.rows - row);
      pieces_[k].first_row = chunk.first_row + row;
    }
  }
}

TitleHitFeed::~TitleHitFeed() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& worker : workers_) worker.join();
}

// The piece's titles are searched as one text: the NUL after each keeps an
// occurrence inside one title. After a hit the search goes on at the next
// title. Ends that a damaged file put out of order can only lose a hit
// here; a row named wrongly is caught when its record is read.
void TitleHitFeed::Scan(Piece& piece) const {
  const store::TitleChunk& chunk = *piece.chunk;
  const uint32_t last = piece.first + piece.rows - 1;
  const std::size_t begin = chunk.Start(piece.first);
  const std::size_t stop =
      std::min<std::size_t>(std::size_t{chunk.End(last)} + 1, chunk.text_bytes);
  if (begin >= stop) return;
  const std::string_view text(chunk.text + begin, stop - begin);
  uint32_t low = piece.first;  // no hit lies in a row before it
  for (std::size_t at = matcher_.Find(text); at != Matcher::npos;) {
    // The row whose NUL is the first after the occurrence.
    const std::size_t offset = begin + at;
    uint32_t high = last + 1;
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      if (chunk.End(mid) <= offset) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low > last) break;
    piece.hits.push_back(low - piece.first);
    const std::size_t next = std::size_t{chunk.End(low)} + 1;
    ++low;
    if (next <= offset || next >= stop) break;
    at = matcher_.Find(text, next - begin);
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

uint64_t TitleHitFeed::Next() {
  while (current_ < piece_count_) {
    if (!primed_) {
      // The first piece is scanned here alone; the workers start once the
      // search has gone past it.
      if (current_ > 0 && !started_ && threads_ > 1) Start();
      Await(current_);
      primed_ = true;
      cursor_ = 0;
    }
    const Piece& piece = pieces_[current_];
    if (cursor_ < piece.hits.size()) return piece.first_row + piece.hits[cursor_++];
    std::vector<uint32_t>().swap(pieces_[current_].hits);  // handed out: let it go
    ++current_;
    primed_ = false;
  }
  return kEnd;
}

}  // namespace search
