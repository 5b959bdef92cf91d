// The title scan of `torvdb search --title` with more than one keyword to
// weigh: any or all of several, none of others, whole words only, fields
// that must match, and the counts a ranking needs. It walks ProductIdx as
// WalkTitles does, the title test run inside the engine's walk, and reads
// only the records whose title passes (the field filter is put to those),
// so the hits come in the order of ProductIdx.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "scan/field_filter.h"
#include "scan/ranking.h"
#include "scan/scan.h"
#include "store/engine.h"

namespace scan {

struct TitleQuery {
  // As scan::ToolKeyword leaves them; at least one.
  std::vector<std::string> keywords;
  bool any = false;               // any of them instead of all
  std::vector<std::string> none;  // none of these may be in the title
  bool whole_words = false;       // scan/word_bounds.h
  const RecordFilter* filter = nullptr;
  // When set: every title is searched for each keyword, rank gets the
  // titles read (articles), their average length without the blank fill
  // and the titles holding each keyword; `counted` each hit's occurrences
  // before progress.hit.
  RankInputs* rank = nullptr;
  std::function<void(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences)>
      counted = nullptr;
};

// Every record whose title passes `query`, in ProductIdx order, with the
// limit and outcome of ScanTitles (searched: the records read). Leaves
// the table on ProductIdx. Fails with the engine's error.
base::Status ScanTitlesWhere(store::Engine& table, const TitleQuery& query, const ScanLimit& limit,
                             const ScanProgress& progress, HitList& hits, ScanOutcome& outcome);

}  // namespace scan
