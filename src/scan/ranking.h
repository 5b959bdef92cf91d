// Relevance for `torvdb search --rank`: BM25 over the keywords'
// occurrences in a body, with the body's length against the collection's
// average, and the title as a second field scored the same way (without a
// length of its own: titles are all short) and weighed kTitleWeight times
// the body: one title match outweighs a body that repeats the keyword
// often. Rare keywords weigh more (the idf of BM25 that stays positive
// however common a keyword is).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "store/engine.h"

namespace scan {

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;
// The title says what the article is about. Adding the title's matches to
// the body's before the saturation (BM25F) let a long body that repeats a
// keyword beat the page whose title is the question: on the manual pages
// of bench/rank_quality.sh summing the two fields put the answer among the
// first three for 47 of 48 questions, against 44 (weights from 1 to 2
// gave 46 or 47).
inline constexpr double kTitleWeight = 1.5;

// What the ranking knows of the collection and of each keyword, and what
// a content scan that ranks gathers for it.
struct RankInputs {
  int64_t articles = 0;          // in the collection
  double average_length = 0;     // of a body (or of a title, for titles alone)
  std::vector<int64_t> holding;  // per keyword: the articles holding it
};

// The number of articles in `table`: the title index's rows where the
// index matches the table, else counted by a walk of ProductIdx inside the
// engine (which leaves the table on ProductIdx).
base::Status ArticleCount(store::Engine& table, int64_t& articles);

class Bm25 {
 public:
  explicit Bm25(const RankInputs& inputs);

  // The score of an article whose body of `length` bytes holds keyword i
  // body[i] times and whose title holds it title[i] times (title may be
  // empty: no title field). Keywords a body lacks add nothing.
  double Score(std::span<const uint32_t> body, int64_t length,
               std::span<const uint32_t> title) const;

 private:
  std::vector<double> idf_;
  double average_length_;
};

}  // namespace scan
