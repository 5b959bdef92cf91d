// The lookup of one article by its number, as retrieval by number and
// `torvdb show` make it. No screen and no program-wide state: the engine and
// the digits come in, the record goes out.
#pragma once

#include <string_view>

#include "base/status.h"
#include "store/engine.h"
#include "store/record.h"

namespace scan {

// Looks up the article numbered `digits` (1 to 6 digits, as the number field
// takes them) through NumIdx of `table`, by the stored form of NUM ("42" is
// "    42"; a stored "000042" needs "000042"), and retrieves it into
// `record`. `found` is false when the retrieve fails, whatever its code:
// this retrieve is the guarded one (`record` may then hold anything). Fails
// with the engine's error of the index selection or the seek.
base::Status FindArticle(store::Engine& table, std::string_view digits,
                         store::ArticleRecord& record, bool& found);

}  // namespace scan
