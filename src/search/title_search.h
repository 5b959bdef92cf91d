// Title search: the screen of the first menu item. The scan itself is
// scan::ScanTitles (title_scan.h); this binds it to the program's table
// and the program's result list: hits fill Results from slot 1 in the order
// of ProductIdx, at most 200 of them.
#pragma once

#include "base/status.h"
#include "search/program_state.h"

namespace search {

// Asks for the keyword on row 4 (into state.SearchKeyword), scans the titles
// of store::ArticleTable for it while showing the records searched (row 6)
// and matched (row 7), stopping at the 201st hit, keeps the hits in
// state.Results and HitCount, then shows the message for more than 200 hits
// or for none, and the result list. An empty keyword returns at once. Fails
// with the scan's or the browser's error; kFeatureUnavailable when no table
// is open.
base::Status TitleSearch(ProgramState& state);

}  // namespace search
