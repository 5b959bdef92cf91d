#include "scan/title_hit_feed.h"

#include <algorithm>
#include <string_view>

namespace search {

struct TitleHitFeed::Piece {
  const char* titles = nullptr;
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
      pieces_[k].titles = chunk.titles + std::size_t{row} * store::kTitleWidth;
      pieces_[k].rows = std::min(piece_rows, chunk.rows - row);
      pieces_[k].first_row = chunk.first_row + row;
    }
  }
}

TitleHitFeed::~TitleHitFeed() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& worker : workers_) worker.join();
}

// An occurrence counts only inside one title: one that runs into the next
// row leaves no room for another in its own row, so the search goes on at
// the next row.
void TitleHitFeed::Scan(Piece& piece) const {
  const std::string_view text(piece.titles, std::size_t{piece.rows} * store::kTitleWidth);
  const std::size_t size = matcher_.size();
  for (std::size_t at = matcher_.Find(text); at != Matcher::npos;) {
    const std::size_t row = at / store::kTitleWidth;
    if (at % store::kTitleWidth + size <= store::kTitleWidth) {
      piece.hits.push_back(static_cast<uint32_t>(row));
    }
    const std::size_t next = (row + 1) * store::kTitleWidth;
    if (next >= text.size()) break;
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
