// The content scan's crediting on its workers. Each slice of the text the
// occurrence feed hands out (scan/occurrence_feed.h) is credited by the
// thread that takes it: it finds the keyword's occurrences there, the body
// that holds each (from runs of StartIdx's records, read through a reader
// of the table of its own: Engine::OpenSibling), the hits among them and
// their output, and keeps them in the slice's order. The asking thread only
// takes the slices in order and hands their hits on.
//
// The one-thread scan walks the occurrences with a position `from` that
// only grows: an occurrence that starts before it is passed over, and one
// whose body is found moves it to that body's end. That position after an
// occurrence depends on the occurrence alone, so a worker credits its slice
// as if nothing before it had moved `from`; the asking thread, which knows
// where `from` stands as the slice begins, drops the worker's findings that
// start before it and, in the rare case where a worker passed over an
// occurrence the one-thread scan would look at (bodies that overlap), looks
// at those few itself until the two agree again. So the hits, their order,
// the counts and the progress reports are the one-thread scan's. Internal
// to the content scan.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "scan/content_scan.h"
#include "scan/matcher.h"
#include "scan/scan.h"
#include "store/engine.h"

namespace scan {

// The percentage moves on at least this often, so a long scan looks alive.
inline constexpr std::size_t kContentProgressStep = std::size_t{1} << 20;

// What makes a body a hit: the keyword whose occurrences are followed,
// the others it must hold too, those it must hold none of, and the rest
// of ContentScanOptions.
struct CreditQuery {
  std::string_view text;
  const Matcher* keyword = nullptr;
  std::span<const Matcher> others;
  std::span<const Matcher> none;
  bool whole_words = false;
  const RecordFilter* filter = nullptr;
};

// The duplicate check: NUM, all six bytes, as one number.
inline uint64_t NumKey(const std::array<char, 6>& num) {
  uint64_t key = 0;
  std::memcpy(&key, num.data(), num.size());
  return key;
}

// The numbers credited so far: open addressing over a table kept at most
// half full, as a search that counts every hit credits most of a million
// articles and a node per number would cost more than the scan.
class NumSet {
 public:
  // False when `key` was there already.
  bool Insert(uint64_t key) {
    // Six bytes of NUM never make the all-ones word that marks a free slot.
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    for (std::size_t i = Slot(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kFree) {
        slots_[i] = key;
        ++size_;
        return true;
      }
    }
  }

 private:
  static constexpr uint64_t kFree = ~uint64_t{0};
  std::size_t Slot(uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);
  }
  void Grow() {
    std::vector<uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), kFree);
    old.swap(slots_);
    size_ = 0;
    for (const uint64_t key : old) {
      if (key != kFree) Insert(key);
    }
  }
  std::vector<uint64_t> slots_;
  std::size_t size_ = 0;
};

// The numbers credited so far, as NumSet keeps them, but a number written
// the usual way (right-justified digits, no leading zero) marked in a bit
// of its value: a million of them in 125 KB, where the hash table's misses
// were a sixth of a search that counts every hit. Any other NUM (leading
// zeros, letters) goes to the hash table under its six bytes, so two NUMs
// are told apart exactly as before.
class CreditedNumbers {
 public:
  // False when `num` was there already.
  bool Insert(const std::array<char, 6>& num) {
    uint32_t value = 0;
    if (!Usual(num, value)) return others_.Insert(NumKey(num));
    uint64_t& word = bits_[value / 64];
    const uint64_t bit = uint64_t{1} << (value % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }

 private:
  static bool Usual(const std::array<char, 6>& num, uint32_t& value) {
    std::size_t i = 0;
    while (i < num.size() && num[i] == ' ') ++i;
    if (i == num.size() || (num[i] == '0' && i + 1 < num.size())) return false;
    value = 0;
    for (; i < num.size(); ++i) {
      if (num[i] < '0' || num[i] > '9') return false;
      value = value * 10 + static_cast<uint32_t>(num[i] - '0');
    }
    return true;
  }

  std::vector<uint64_t> bits_ = std::vector<uint64_t>(1000000 / 64 + 1);
  NumSet others_;
};

// True when ScanContents may credit on its workers: more than one thread,
// one keyword followed, nothing ranked, a table that has siblings.
bool CreditsOnWorkers(const store::Engine& table, const ContentScanOptions& options,
                      bool follows_one, int threads);

// The scan of ScanContents, crediting on the workers; `table` stands on
// StartIdx, `nothing_to_find` when the table is empty or no keyword can
// match.
base::Status ScanCreditingOnWorkers(store::Engine& table, const CreditQuery& query,
                                    const ContentScanOptions& options, int threads,
                                    bool nothing_to_find, const ScanProgress& progress,
                                    HitList& hits, ScanOutcome& outcome);

}  // namespace scan
