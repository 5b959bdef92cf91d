// Retrieval by number: one article looked up through NumIdx (find_article.h)
// and shown with the viewer program.
#pragma once

#include "base/status.h"
#include "search/program_state.h"

namespace search {

// The screen of the third menu item: asks for the number on row 4 (the
// field at column 25, behind "Q", opening with state.DocumentNumber), looks
// it up with scan::FindArticle in store::ArticleTable into
// state.CurrentRecord, then views the article, or
// tells with ShowMessage that it does not exist. An empty entry returns at
// once. Fails with FindArticle's or the export's error; kFeatureUnavailable
// when no table is open.
base::Status RetrieveByNumber(ProgramState& state);

}  // namespace search
