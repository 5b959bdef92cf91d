// Title search: every article whose TITLE, upper-cased, holds the keyword.
// The records are read once, in the order of ProductIdx; at most 200 hits
// are kept in store::Results, in that order.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "search/scan.h"

namespace search {

// The keyword last entered in either search (trimmed; empty after an
// abandoned entry). The next search's field opens with it.
inline std::string SearchKeyword;

// Walks store::ArticleTable through ProductIdx from the first record to the
// last and copies each record whose upper-cased TITLE holds `keyword` (as
// search::Keyword leaves it), by way of store::CurrentRecord, into
// store::Results from slot 1 on. Stops at the 201st matching record
// (outcome.over_limit). Sets store::HitCount to the number kept. Fails with
// the engine's error; kFeatureUnavailable when no table is open.
base::Status ScanTitles(std::string_view keyword, const ScanProgress& progress,
                        ScanOutcome& outcome);

// The screen of the first menu item: asks for the keyword on row 4, shows
// the records searched (row 6) and matched (row 7) while ScanTitles runs,
// then the message for more than 200 hits or for none, and the result list.
// An empty keyword returns at once. Fails with the scan's or the browser's
// error.
base::Status TitleSearch();

}  // namespace search
