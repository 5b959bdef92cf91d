#include "scan/title_scan.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "scan/content_scan.h"
#include "scan/matcher.h"
#include "scan/title_index_scan.h"
#include "store/title_index.h"

namespace scan {
namespace {

constexpr int kSearchedEvery = 10;
constexpr int kTitleScanThreads = 4;

}  // namespace

// The titles are tested where the table holds them, inside the engine's
// walk (FindWhere), and only a matching record is retrieved: a title
// costs no call of the engine of its own, and no copy.
base::Status WalkTitles(store::Engine& table, std::string_view keyword, const ScanLimit& limit,
                        const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  // Set up once for the whole walk; the engine calls back into it per title.
  Matcher matcher(keyword);
  const store::ColumnTest holds_keyword{
      [](void* context, const char* text, size_t length) -> int {
        return static_cast<const Matcher*>(context)->Contains(std::string_view(text, length));
      },
      &matcher};
  int title_column = 0;
  RETURN_IF_ERROR(table.BindColumn("TITLE", title_column));
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  for (;;) {
    // With a counter to show, the walk comes back at each 10th record, so
    // the count is reported there, before a hit on that record.
    const uint64_t budget =
        progress.searched
            ? static_cast<uint64_t>(kSearchedEvery - outcome.searched % kSearchedEvery)
            : std::numeric_limits<uint64_t>::max();
    uint64_t moved = 0;
    bool found = false;
    const base::Status walked = table.FindWhere(title_column, holds_keyword, budget, moved, found);
    outcome.searched += static_cast<int64_t>(moved);
    if (moved > 0 && outcome.searched % kSearchedEvery == 0 && progress.searched) {
      progress.searched(outcome.searched);
    }
    RETURN_IF_ERROR(walked);
    if (!found) {
      if (moved < budget) break;  // past the last record
      continue;
    }
    if (outcome.matched == limit.keep) {
      ++outcome.more;
      outcome.over_limit = true;
      if (limit.past == ScanLimit::Past::kStop) break;
    } else {
      store::ArticleRecord record{};
      RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
      RETURN_IF_ERROR(KeepHit(progress, record, hits));
      ++outcome.matched;
      if (progress.matched) progress.matched(outcome.matched);
    }
    RETURN_IF_ERROR(table.MoveNext());
  }
  return base::Status::Ok();
}

// A collection whose index matches its table is searched through it; any
// other by the walk.
base::Status ScanTitles(store::Engine& table, std::string_view keyword, const ScanLimit& limit,
                        const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  store::TitleIndex index;
  bool usable = false;
  outcome = ScanOutcome{};
  hits.clear();
  RETURN_IF_ERROR(store::OpenTitleIndex(table, index, usable));
  // Rows hold titles without the blanks that fill TITLE on the right, so a
  // keyword that ends in a blank (a caller that did not trim it) walks.
  if (usable && !keyword.empty() && keyword.back() != ' ') {
    TitleFeedOptions feed;
    // About 50 MB of titles at a million articles: past a few threads their
    // page faults contend for the map more than the scan gains.
    feed.threads = std::min(ScanThreads(), kTitleScanThreads);
    return ScanTitleIndex(table, index, keyword, limit, progress, feed, hits, outcome);
  }
  return WalkTitles(table, keyword, limit, progress, hits, outcome);
}

}  // namespace scan
