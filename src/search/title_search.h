// Title search: the screen of the first menu item. The scan itself is
// search::ScanTitles (title_scan.h); this binds it to the program's table
// and result list: hits fill store::Results from slot 1 in the order of
// ProductIdx, at most 200 of them.
#pragma once

#include <string>

#include "base/status.h"

namespace search {

// The keyword last entered in either search (trimmed; empty after an
// abandoned entry). The next search's field opens with it.
inline std::string SearchKeyword;

// Asks for the keyword on row 4 (into SearchKeyword), scans the titles of
// store::ArticleTable for it while showing the records searched (row 6) and
// matched (row 7), stopping at the 201st hit, keeps the hits in
// store::Results and store::HitCount, then shows the message for more than
// 200 hits or for none, and the result list. An empty keyword returns at
// once. Fails with the scan's or the browser's error; kFeatureUnavailable
// when no table is open.
base::Status TitleSearch();

}  // namespace search
