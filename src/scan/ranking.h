// Relevance for `torvdb search --rank`: BM25 over the keywords'
// occurrences in a body, with the body's length against the collection's
// average, and the title as a second, heavier field (BM25F: the title's
// occurrences added to the body's length-normalised ones, kTitleWeight each,
// before the saturation). Rare keywords weigh more (the idf of BM25 that
// stays positive however common a keyword is).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/status.h"
#include "store/engine.h"

namespace search {

inline constexpr double kBm25K1 = 1.2;
inline constexpr double kBm25B = 0.75;
// A keyword in the title counts as this many in an average-length body:
// the title says what the article is about.
inline constexpr double kTitleWeight = 4.0;

// What the ranking knows of the collection and of each keyword, and what
// a content scan that ranks gathers for it.
struct RankInputs {
  int64_t articles = 0;        // in the collection
  double average_length = 0;   // of a body (or of a title, for titles alone)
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

}  // namespace search
