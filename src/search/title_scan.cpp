#include "search/title_scan.h"

#include "search/matcher.h"

namespace search {
namespace {

constexpr int kSearchedEvery = 10;

}  // namespace

// The titles are tested where the table holds them, and only a matching
// record is retrieved: copying every record first would make each test wait
// on the copy just made.
base::Status ScanTitles(store::Engine& table, std::string_view keyword, const ScanLimit& limit,
                        const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  const Matcher matcher(keyword);
  int title_column = 0;
  RETURN_IF_ERROR(table.BindColumn("TITLE", title_column));
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  for (;;) {
    // Each move lands on a record or past the last, so only a peek that
    // finds no record needs to ask which.
    std::string_view title;
    const base::Status peeked = table.PeekColumn(title_column, title);
    if (!peeked.ok()) {
      bool at_end = false;
      RETURN_IF_ERROR(table.EndOfTable(at_end));
      if (at_end) break;
      return peeked;
    }
    ++outcome.searched;
    if (outcome.searched % kSearchedEvery == 0 && progress.searched) {
      progress.searched(outcome.searched);
    }
    if (matcher.Contains(title)) {
      if (outcome.matched == limit.keep) {
        ++outcome.more;
        outcome.over_limit = true;
        if (limit.past == ScanLimit::Past::kStop) break;
      } else {
        store::ArticleRecord record{};
        RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
        hits.push_back(record);
        ++outcome.matched;
        if (progress.matched) progress.matched(outcome.matched);
      }
    }
    RETURN_IF_ERROR(table.MoveNext());
  }
  return base::Status::Ok();
}

}  // namespace search
