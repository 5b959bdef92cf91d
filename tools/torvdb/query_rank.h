// The hits of `torvdb search --rank`, held until the scan has seen every
// one (a keyword's weight rests on how many articles hold it), then
// scored with search::Bm25 and put best first, ties in the order the scan
// met them (the table's).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/matcher.h"
#include "scan/ranking.h"
#include "store/record.h"

namespace torvdb {

class RankedHits {
 public:
  // `keywords` as the scan takes them. For a content search each hit's
  // title is searched for them as a field of its own; for a title search
  // the title is the only field.
  RankedHits(const std::vector<std::string>& keywords, bool whole_words, bool by_title);

  // One hit and the scan's counts of each keyword in it (its body's, or for
  // a title search its title's).
  void Add(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences);

  std::size_t size() const { return hits_.size(); }
  bool by_title() const { return by_title_; }

  struct Scored {
    const store::ArticleRecord* record = nullptr;
    double score = 0;
  };
  // The best `keep` (all when there are fewer), best first.
  std::vector<Scored> Best(const search::RankInputs& inputs, std::size_t keep) const;

 private:
  std::vector<search::Matcher> titles_;
  bool whole_words_;
  bool by_title_;
  std::size_t keywords_;
  std::vector<store::ArticleRecord> hits_;
  // Per hit: the field's counts, then (content) the title's.
  std::vector<uint32_t> counts_;
};

}  // namespace torvdb
