// The hits of `torvdb search --rank`, held until the scan has seen every
// one (a keyword's weight rests on how many articles hold it), then
// scored with scan::Bm25 and put best first, ties in the order the scan
// met them (the table's). When only a few of them are to be printed, a hit
// is held as its number, length and counts, and the best are read again
// by number: a common keyword's 700,000 whole records cost more in page
// faults than its scan.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "scan/matcher.h"
#include "scan/ranking.h"
#include "store/engine.h"
#include "store/record.h"

namespace torvdb {

class RankedHits {
 public:
  // `keywords` as the scan takes them. For a content search each hit's
  // title is searched for them as a field of its own; for a title search
  // the title is the only field.
  // `keep`: how many will be printed (0: all).
  RankedHits(const std::vector<std::string>& keywords, bool whole_words, bool by_title,
             std::size_t keep);

  // One hit and the scan's counts of each keyword in it (its body's, or for
  // a title search its title's).
  void Add(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences);

  std::size_t size() const { return whole_ ? hits_.size() : held_.size(); }
  bool by_title() const { return by_title_; }

  struct Scored {
    const store::ArticleRecord* record = nullptr;
    double score = 0;
  };
  // The best `keep` (all when there are fewer), best first, their records
  // read again from `table` through NumIdx where only their numbers were
  // held. kCollectionDamaged for a number the table no longer holds.
  base::Status Best(const scan::RankInputs& inputs, std::size_t keep, store::Engine& table,
                    std::vector<Scored>& best);

 private:
  std::vector<scan::Matcher> titles_;
  bool whole_words_;
  bool by_title_;
  std::size_t keywords_;
  // Whole records (every hit printed), else the little a score needs.
  bool whole_ = true;
  std::vector<store::ArticleRecord> hits_;
  struct Held {
    std::array<char, 6> num;
    int32_t length;  // of the body, or of the title for a title search
  };
  std::vector<Held> held_;
  std::vector<store::ArticleRecord> fetched_;
  // Per hit: the field's counts, then (content) the title's.
  std::vector<uint32_t> counts_;
};

}  // namespace torvdb
