#include "scan/ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/title_index.h"

namespace scan {

base::Status ArticleCount(store::Engine& table, int64_t& articles) {
  articles = 0;
  store::TitleIndex index;
  bool usable = false;
  RETURN_IF_ERROR(store::OpenTitleIndex(table, index, usable));
  if (usable) {
    articles = static_cast<int64_t>(index.rows());
    return base::Status::Ok();
  }
  int title_column = 0;
  RETURN_IF_ERROR(table.BindColumn("TITLE", title_column));
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  bool empty = false;
  RETURN_IF_ERROR(table.EndOfTable(empty));
  if (empty) return base::Status::Ok();
  const store::ColumnTest none{[](void*, const char*, size_t) -> int { return 0; }, nullptr};
  uint64_t moved = 0;
  bool found = false;
  RETURN_IF_ERROR(
      table.FindWhere(title_column, none, std::numeric_limits<uint64_t>::max(), moved, found));
  articles = static_cast<int64_t>(moved);
  return base::Status::Ok();
}

Bm25::Bm25(const RankInputs& inputs)
    : average_length_(inputs.average_length > 0 ? inputs.average_length : 1) {
  const double n = static_cast<double>(std::max<int64_t>(inputs.articles, 1));
  for (const int64_t holding : inputs.holding) {
    const double df = std::clamp(static_cast<double>(holding), 0.0, n);
    idf_.push_back(std::log(1 + (n - df + 0.5) / (df + 0.5)));
  }
}

double Bm25::Score(std::span<const uint32_t> body, int64_t length,
                   std::span<const uint32_t> title) const {
  const double norm =
      1 - kBm25B + kBm25B * static_cast<double>(std::max<int64_t>(length, 0)) / average_length_;
  const auto saturated = [](double tf) { return tf * (kBm25K1 + 1) / (tf + kBm25K1); };
  double score = 0;
  for (std::size_t i = 0; i < idf_.size() && i < body.size(); ++i) {
    double weight = saturated(body[i] / norm);
    if (i < title.size()) weight += kTitleWeight * saturated(title[i]);
    score += idf_[i] * weight;
  }
  return score;
}

}  // namespace scan
