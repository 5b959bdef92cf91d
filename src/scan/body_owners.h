// Which article's body holds an occurrence, as the one-thread scan finds
// it along StartIdx, for a worker that credits a slice with a reader of the
// table of its own (scan/content_credit.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/status.h"
#include "store/engine.h"
#include "store/record.h"

namespace scan::internal {

// Records read from the engine in one call: a few slices' worth of bodies
// of prose at the most, 53 KB.
constexpr std::size_t kRunRecords = 256;

// Whether the body of `record` holds the bytes [begin, end) of the text.
inline bool Holds(const store::ArticleRecord& record, std::size_t begin, std::size_t end) {
  const int64_t body_begin = static_cast<int64_t>(record.START) - 1;
  const int64_t body_end = body_begin + record.LENGTH;
  return static_cast<int64_t>(begin) >= body_begin && static_cast<int64_t>(end) <= body_end;
}

// START - 1 as the one-thread walk computes it (wrapping, as it does, for
// the least START a damaged record may hold).
inline int32_t Before(int32_t start) {
  return static_cast<int32_t>(static_cast<uint32_t>(start) - 1u);
}

// Finds the body that holds an occurrence as the one-thread walk does (the
// last of the records with the greatest START not above its start + 1, in
// StartIdx order, whose body holds it), from runs of records read along
// StartIdx in one engine call each. Occurrences that come in file order
// read each record once; one further on than a run or two, or behind the
// run, seeks.
class BodyOwners {
 public:
  explicit BodyOwners(store::Engine& table) : table_(table) {}

  // `owner` points into the run (valid until the next call) or is null;
  // `rank`: its place among the records of its START.
  base::Status Find(std::size_t begin, std::size_t end, const store::ArticleRecord*& owner,
                    uint32_t& rank) {
    owner = nullptr;
    rank = 0;
    const int64_t wide = static_cast<int64_t>(begin) + 1;
    const int32_t position = static_cast<int32_t>(std::min<int64_t>(wide, INT32_MAX));
    bool jumped = false;
    int extended = 0;
    if (!placed_) {
      RETURN_IF_ERROR(Jump(position));
      jumped = true;
    }
    std::size_t above = 0;
    for (;;) {
      if (!run_.empty() && position < run_.front().START && !from_first_) {
        // Jump places the run at or before `position` in an index in
        // order; one out of order (damage) would send it back there forever.
        if (jumped) return OutOfOrder();
        RETURN_IF_ERROR(Jump(position));
        jumped = true;
        continue;
      }
      above = Above(position);
      if (above < run_.size() || at_end_) break;
      // The records of the greatest START so far may go on past the run.
      if (!jumped && extended > 0) {
        RETURN_IF_ERROR(Jump(position));
        jumped = true;
      } else {
        RETURN_IF_ERROR(Extend());
        ++extended;
      }
    }
    if (above == 0) return base::Status::Ok();
    const int32_t start = run_[above - 1].START;
    std::size_t first = above - 1;
    while (first > 0 && run_[first - 1].START == start) --first;
    for (std::size_t i = above; i-- > first;) {
      if (Holds(run_[i], begin, end)) {
        owner = &run_[i];
        rank = static_cast<uint32_t>(i - first);
        break;
      }
    }
    return base::Status::Ok();
  }

  // The record of START `start` at place `rank` among those of its START.
  base::Status Fetch(int32_t start, uint32_t rank, store::ArticleRecord& record) {
    placed_ = false;
    RETURN_IF_ERROR(table_.SeekGreater(Before(start)));
    for (uint32_t i = 0; i < rank; ++i) RETURN_IF_ERROR(table_.MoveNext());
    return table_.Retrieve(store::Bytes(record));
  }

 private:
  // The first record of the run whose START is above `position`: a few
  // steps on from where the last occurrence's was, as occurrences come in
  // order, or else a binary search.
  std::size_t Above(int32_t position) {
    const auto not_above = [position](const store::ArticleRecord& r) {
      return r.START <= position;
    };
    const auto at = [this](std::size_t i) { return run_.begin() + static_cast<std::ptrdiff_t>(i); };
    std::size_t above = std::min(hint_, run_.size());
    if (above > 0 && run_[above - 1].START > position) {
      above = static_cast<std::size_t>(std::partition_point(run_.begin(), at(above), not_above) -
                                       run_.begin());
    } else {
      for (int steps = 0; above < run_.size() && not_above(run_[above]); ++above) {
        if (++steps > 8) {
          above = static_cast<std::size_t>(std::partition_point(at(above), run_.end(), not_above) -
                                           run_.begin());
          break;
        }
      }
    }
    hint_ = above;
    return above;
  }

  // Places the run at the first record of the greatest START not above
  // `position` (the first record of the table when there is none).
  base::Status Jump(int32_t position) {
    placed_ = true;
    hint_ = 0;
    run_.clear();
    from_first_ = false;
    RETURN_IF_ERROR(table_.SeekGreater(position));
    bool before_first = false;
    RETURN_IF_ERROR(table_.BeforeFirst(before_first));
    if (!before_first) RETURN_IF_ERROR(table_.MovePrevious());
    RETURN_IF_ERROR(table_.BeforeFirst(before_first));
    if (before_first) {
      RETURN_IF_ERROR(table_.MoveFirst());
      from_first_ = true;
      return Read();
    }
    store::ArticleRecord last{};
    RETURN_IF_ERROR(table_.Retrieve(store::Bytes(last)));
    RETURN_IF_ERROR(table_.SeekGreater(Before(last.START)));
    return Read();
  }

  // Reads the next records on, keeping those of the run's last START.
  base::Status Extend() {
    if (!run_.empty()) {
      std::size_t first = run_.size() - 1;
      while (first > 0 && run_[first - 1].START == run_.back().START) --first;
      if (first > 0) {
        run_.erase(run_.begin(), run_.begin() + static_cast<std::ptrdiff_t>(first));
        from_first_ = false;
      }
      hint_ = 0;
    }
    return Read();
  }

  base::Status Read() {
    const std::size_t kept = run_.size();
    run_.resize(kept + kRunRecords);
    std::size_t copied = 0;
    const std::span<char> room(reinterpret_cast<char*>(run_.data() + kept),
                               kRunRecords * sizeof(store::ArticleRecord));
    const base::Status read = table_.RetrieveRun(room, sizeof(store::ArticleRecord), copied);
    run_.resize(kept + copied);
    RETURN_IF_ERROR(read);
    RETURN_IF_ERROR(table_.EndOfTable(at_end_));
    // A read that hands out nothing short of the table's end would be
    // asked again and again.
    return copied == 0 && !at_end_ ? OutOfOrder() : base::Status::Ok();
  }

  static base::Status OutOfOrder() {
    return base::Status(base::kCollectionDamaged,
                        "the index of the bodies' starts is out of order");
  }

  store::Engine& table_;
  std::vector<store::ArticleRecord> run_;  // in StartIdx order, from the first of a START
  bool placed_ = false;
  bool at_end_ = false;      // the run ends the table
  bool from_first_ = false;  // the run starts at the table's first record
  std::size_t hint_ = 0;     // where Above found the last occurrence's
};

}  // namespace scan::internal
