#include "query_rank.h"

#include <algorithm>
#include <numeric>

#include "base/text.h"
#include "scan/find_article.h"
#include "scan/word_bounds.h"

namespace torvdb {
namespace {

std::string_view Unfilled(std::string_view field) {
  const auto last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace

// Past this many printed, the records are held whole: reading them again
// one by one would cost more than holding them.
constexpr std::size_t kReadAgainAtMost = 20000;

RankedHits::RankedHits(const std::vector<std::string>& keywords, bool whole_words, bool by_title,
                       std::size_t keep)
    : whole_words_(whole_words),
      by_title_(by_title),
      keywords_(keywords.size()),
      whole_(keep == 0 || keep > kReadAgainAtMost) {
  if (by_title) return;
  for (const std::string& keyword : keywords) {
    titles_.emplace_back(keyword, scan::Blanks::kAnyRun);
  }
}

void RankedHits::Add(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences) {
  if (whole_) {
    hits_.push_back(hit);
  } else {
    const int64_t length =
        by_title_ ? static_cast<int64_t>(Unfilled(store::Text(hit.TITLE)).size()) : hit.LENGTH;
    held_.push_back({hit.NUM, static_cast<int32_t>(length)});
  }
  for (std::size_t i = 0; i < keywords_; ++i) {
    counts_.push_back(i < occurrences.size() ? occurrences[i] : 0);
  }
  const std::string_view title = Unfilled(store::Text(hit.TITLE));
  for (const scan::Matcher& matcher : titles_) {
    counts_.push_back(scan::CountWords(matcher, title, whole_words_));
  }
}

base::Status RankedHits::Best(const scan::RankInputs& inputs, std::size_t keep,
                              store::Engine& table, std::vector<Scored>& best) {
  const scan::Bm25 bm25(inputs);
  const std::size_t stride = keywords_ * (by_title_ ? 1 : 2);
  // While scoring, `record` stands for the hit's place in the scan.
  struct Entry {
    std::size_t hit;
    double score;
  };
  std::vector<Entry> scored;
  scored.reserve(size());
  for (std::size_t h = 0; h < size(); ++h) {
    const std::span<const uint32_t> counts(counts_.data() + h * stride, stride);
    const int64_t length = !whole_ ? held_[h].length
                           : by_title_
                               ? static_cast<int64_t>(Unfilled(store::Text(hits_[h].TITLE)).size())
                               : hits_[h].LENGTH;
    const double score =
        by_title_ ? bm25.Score(counts, length, {})
                  : bm25.Score(counts.first(keywords_), length, counts.subspan(keywords_));
    scored.push_back({h, score});
  }
  // Best first; equal scores in the scan's order.
  const auto ranked = [](const Entry& a, const Entry& b) {
    return a.score != b.score ? a.score > b.score : a.hit < b.hit;
  };
  if (keep < scored.size()) {
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep),
                      scored.end(), ranked);
    scored.resize(keep);
  } else {
    std::sort(scored.begin(), scored.end(), ranked);
  }
  best.clear();
  if (!whole_) {
    fetched_.resize(scored.size());
    for (std::size_t i = 0; i < scored.size(); ++i) {
      const std::string number(base::Trim(std::string_view(held_[scored[i].hit].num.data(), 6)));
      bool found = false;
      RETURN_IF_ERROR(scan::FindArticle(table, number, fetched_[i], found));
      if (!found || fetched_[i].NUM != held_[scored[i].hit].num) {
        return base::Status(base::kCollectionDamaged,
                            "article " + number + " is no longer in the table");
      }
    }
  }
  for (std::size_t i = 0; i < scored.size(); ++i) {
    best.push_back({whole_ ? &hits_[scored[i].hit] : &fetched_[i], scored[i].score});
  }
  return base::Status::Ok();
}

}  // namespace torvdb
