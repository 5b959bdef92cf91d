// Retrieval by number: one article looked up through NumIdx and shown with
// the viewer program.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace search {

// The number last accepted by the number field (up to 6 digits; empty after
// ESC or an empty entry). The next retrieval's field opens with it.
inline std::string DocumentNumber;

// Looks up the article numbered `digits` (1 to 6 digits, as the number
// field takes them) through NumIdx of store::ArticleTable, by the stored
// form of NUM ("42" is "    42"; a stored "000042" needs "000042"), and
// retrieves it into store::CurrentRecord. `found` is false when the retrieve
// fails, whatever its code: this retrieve is the guarded one. Fails with the
// engine's error of the index selection or the seek; kFeatureUnavailable
// when no table is open.
base::Status FindArticle(std::string_view digits, bool& found);

// The screen of the third menu item: asks for the number on row 4 (the
// field at column 25, behind "Q"), then views the article, or tells with
// ShowMessage that it does not exist. An empty entry returns at once. Fails
// with FindArticle's or the export's error.
base::Status RetrieveByNumber();

}  // namespace search
