#include "search_writers.h"

#include "store/engine.h"

namespace torvdb {

base::Status WriteRanked(store::Collection& collection, std::string_view text, int64_t limit,
                         Ranked& ranked, HitWriter& writer, scan::ScanOutcome& outcome,
                         std::ostream& out) {
  if (!ranked.hits.by_title()) {
    // The content scan weighs bodies against the average one.
    RETURN_IF_ERROR(scan::ArticleCount(*collection.table, ranked.inputs.articles));
    std::string_view whole;
    RETURN_IF_ERROR(collection.text->View(whole));
    ranked.inputs.average_length =
        ranked.inputs.articles == 0
            ? 0
            : static_cast<double>(whole.size()) / static_cast<double>(ranked.inputs.articles);
  }
  const std::size_t all = ranked.hits.size();
  const std::size_t keep =
      limit == 0 ? all : std::min<std::size_t>(all, static_cast<std::size_t>(limit));
  std::vector<RankedHits::Scored> best;
  RETURN_IF_ERROR(ranked.hits.Best(ranked.inputs, keep, *collection.table, best));
  for (const RankedHits::Scored& hit : best) {
    writer.Write(*hit.record, text, hit.score);
    if (!out.good()) return OutputStatus(out);
  }
  outcome.matched = static_cast<int64_t>(keep);
  outcome.more = static_cast<int64_t>(all - keep);
  outcome.over_limit = outcome.more > 0;
  return base::Status::Ok();
}

std::string OverLimitNotice(int64_t limit, int64_t more, bool counted) {
  const std::string notice = limit == store::kMaxHits
                                 ? std::string(scan::kOverLimitMessage)
                                 : "More than " + std::to_string(limit) +
                                       " records matched - only first " + std::to_string(limit) +
                                       " will be shown";
  if (!counted) return notice;
  return notice + " (" + std::to_string(more) + " more; --limit 0 shows all)";
}

}  // namespace torvdb
