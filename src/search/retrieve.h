// Retrieval by number: one article looked up through NumIdx (find_article.h)
// and shown with the viewer program.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace search {

// The number last accepted by the number field (up to 6 digits; empty after
// ESC or an empty entry). The next retrieval's field opens with it.
inline std::string DocumentNumber;

// The screen of the third menu item: asks for the number on row 4 (the
// field at column 25, behind "Q"), looks it up with search::FindArticle in
// store::ArticleTable into store::CurrentRecord, then views the article, or
// tells with ShowMessage that it does not exist. An empty entry returns at
// once. Fails with FindArticle's or the export's error; kFeatureUnavailable
// when no table is open.
base::Status RetrieveByNumber();

}  // namespace search
