// Content search: the screen of the second menu item. The scan itself is
// scan::ScanContents (content_scan.h); this binds it to the program's
// table, text file and result list: the articles found fill Results from
// slot 1 in the order of the file, at most 200 of them.
#pragma once

#include "base/status.h"
#include "search/program_state.h"

namespace search {

// Asks for the keyword on row 4 (into state.SearchKeyword), scans
// store::ArticleText for it on `threads` threads (0: the cores) while
// showing the percentage scanned (row 6) and the articles matched (row 7),
// stopping at the 201st article, keeps the articles in state.Results and
// HitCount, then shows the message for more than 200 articles or for none,
// and the result list. An empty keyword returns at once. Fails with the
// scan's or the browser's error; kFeatureUnavailable or kBadFileNameOrNumber
// when the table or the text file is not open.
base::Status ContentSearch(ProgramState& state, int threads = 0);

}  // namespace search
