// Content search: every article whose body holds the keyword, upper-cased
// letters compared with either case. The article text file is read once,
// front to back; each occurrence that lies wholly inside an article's body
// [START, START + LENGTH - 1] credits that article, found through StartIdx.
// Bytes outside every body, and an occurrence that runs across a body's end,
// credit no article. Each article is listed once, in the order of the file;
// at most 200 are kept in store::Results.
#pragma once

#include <string_view>

#include "base/status.h"
#include "search/scan.h"

namespace search {

// Scans the whole of store::ArticleText for `keyword` (as search::Keyword
// leaves it), crediting occurrences through StartIdx of store::ArticleTable.
// The last lookup is left in store::CurrentRecord; hits fill store::Results
// from slot 1 on. Stops at the 201st distinct article (outcome.over_limit).
// Sets store::HitCount to the number kept. An empty file or an empty table
// finds nothing and is no error. Fails with the engine's or the file's error;
// kFeatureUnavailable or kBadFileNameOrNumber when the table or the text
// file is not open.
base::Status ScanContents(std::string_view keyword, const ScanProgress& progress,
                          ScanOutcome& outcome);

// The screen of the second menu item: asks for the keyword on row 4, shows
// the percentage scanned (row 6) and the articles matched (row 7) while
// ScanContents runs, then the message for more than 200 articles or for
// none, and the result list. An empty keyword returns at once. Fails with the
// scan's or the browser's error.
base::Status ContentSearch();

}  // namespace search
