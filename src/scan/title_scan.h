// The title scan: every article whose TITLE, upper-cased, holds the keyword,
// read once in the order of ProductIdx. It knows no screen and no
// program-wide state: the engine, the keyword and the limit come in, the
// hits and the counts go out. TitleSearch and `torvdb search --title` run it.
#pragma once

#include <string_view>

#include "base/status.h"
#include "scan/scan.h"
#include "store/engine.h"

namespace scan {

// Reads `table` in the order of ProductIdx from the first record to the
// last and appends to `hits` (cleared first) each record whose upper-cased
// TITLE holds
// `keyword` (as scan::Keyword leaves it), in that order, up to limit.keep
// of them; past those it stops at the first further hit or counts the rest
// (limit.past). Where the collection has a title index that matches the
// table (store/title_index.h), its rows are scanned on the machine's cores
// (scan/title_index_scan.h), with the same outcome; else ProductIdx is
// walked. Leaves the table on ProductIdx. Fails with the engine's error, or
// kCollectionDamaged for a damaged index; `hits` and `outcome` then hold
// what was met before it.
base::Status ScanTitles(store::Engine& table, std::string_view keyword, const ScanLimit& limit,
                        const ScanProgress& progress, HitList& hits, ScanOutcome& outcome);

// ScanTitles as a walk of ProductIdx, whatever index the collection has:
// what it does for a collection without one.
base::Status WalkTitles(store::Engine& table, std::string_view keyword, const ScanLimit& limit,
                        const ScanProgress& progress, HitList& hits, ScanOutcome& outcome);

}  // namespace scan
