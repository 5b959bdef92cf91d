// What the screens share: the collection as it stands when an operation
// begins (all three); for both searches the opening (their status line on
// row 25 and the keyword field behind the prompt on row 4), the hand-over of
// a scan's hits to the program-wide result list, and the close (the message
// for no hits, or the result list). Internal to search/.
#pragma once

#include <string_view>

#include "base/status.h"
#include "scan/scan.h"
#include "search/program_state.h"

namespace search {

// Writes `status` on row 25 (31 on 4, padded to 80 columns), the prompt
// "Enter text to search for: " on row 4 (16 on 3) and opens the keyword field
// at row 4, column 27 (15 on 1) with state.SearchKeyword. Sets SearchKeyword
// to the trimmed entry; returns false when it is empty (cleared, blanks, or
// ESC).
bool EnterKeyword(ProgramState& state, std::string_view status);

// Called by each operation before it reads the collection: opens the pair
// again when the collection changed since it was opened
// (store::RefreshArticleStore), so the operation and the result list it
// leaves read the collection as it is now. Fails with the new open's
// failure, or kFeatureUnavailable when no table is open.
base::Status ReadCurrentCollection();

// Copies `hits` (at most 200) into state.Results from slot 1 on, sets
// HitCount to their number and CurrentRecord to the last of them, as a
// search that retrieved each hit in turn leaves it.
void KeepHits(ProgramState& state, const scan::HitList& hits);

// "No records matched" when the search left no hit (HitCount 0), else the
// result list over slots 1..HitCount of Results. Viewing and writing out
// copy the selected slot into CurrentRecord, then go through ExportArticle
// (viewing with SearchKeyword for the viewer). Fails with the browser's
// error.
base::Status ListHits(ProgramState& state);

}  // namespace search
