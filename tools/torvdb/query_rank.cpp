#include "query_rank.h"

#include <algorithm>
#include <numeric>

#include "scan/word_bounds.h"

namespace torvdb {
namespace {

std::string_view Unfilled(std::string_view field) {
  const auto last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace

RankedHits::RankedHits(const std::vector<std::string>& keywords, bool whole_words, bool by_title)
    : whole_words_(whole_words), by_title_(by_title), keywords_(keywords.size()) {
  if (by_title) return;
  for (const std::string& keyword : keywords) {
    titles_.emplace_back(keyword, search::Blanks::kAnyRun);
  }
}

void RankedHits::Add(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences) {
  hits_.push_back(hit);
  for (std::size_t i = 0; i < keywords_; ++i) {
    counts_.push_back(i < occurrences.size() ? occurrences[i] : 0);
  }
  const std::string_view title = Unfilled(store::Text(hit.TITLE));
  for (const search::Matcher& matcher : titles_) {
    counts_.push_back(search::CountWords(matcher, title, whole_words_));
  }
}

std::vector<RankedHits::Scored> RankedHits::Best(const search::RankInputs& inputs,
                                                 std::size_t keep) const {
  const search::Bm25 bm25(inputs);
  const std::size_t stride = keywords_ * (by_title_ ? 1 : 2);
  std::vector<Scored> scored;
  scored.reserve(hits_.size());
  for (std::size_t h = 0; h < hits_.size(); ++h) {
    const std::span<const uint32_t> counts(counts_.data() + h * stride, stride);
    const store::ArticleRecord& hit = hits_[h];
    const double score =
        by_title_ ? bm25.Score(counts, static_cast<int64_t>(Unfilled(store::Text(hit.TITLE)).size()), {})
                  : bm25.Score(counts.first(keywords_), hit.LENGTH, counts.subspan(keywords_));
    scored.push_back({&hit, score});
  }
  // Stable: equal scores keep the scan's order.
  const auto better = [](const Scored& a, const Scored& b) { return a.score > b.score; };
  if (keep < scored.size()) {
    // The best `keep` by score and then by position, as a stable sort
    // would give them, without sorting the rest.
    const auto ranked = [&](const Scored& a, const Scored& b) {
      return a.score != b.score ? a.score > b.score : a.record < b.record;
    };
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep),
                      scored.end(), ranked);
    scored.resize(keep);
  } else {
    std::stable_sort(scored.begin(), scored.end(), better);
  }
  return scored;
}

}  // namespace torvdb
