// The title scan over the title index (store/title_index.h): the rows'
// titles searched on the machine's cores, the hits led back to their
// records through NumIdx and checked against them, reported in row order
// with the counters and the limit of the walk (search/title_scan.h), which
// runs it where a collection has an index that matches its table.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"
#include "scan/scan.h"
#include "scan/title_hit_feed.h"
#include "store/engine.h"
#include "store/title_index.h"

namespace scan {

// As ScanTitles, over `index` of `table`, its titles scanned as `feed` says:
// the same hits in the same order, the records read (the rows) reported
// after every 10th, the same stop at the first hit past the limit. A row
// whose record the table does not hold as the row says (number, product,
// version, OS and title) is kCollectionDamaged, never a hit. Leaves the
// table on ProductIdx. The chunks of `index` are opened as the scan reaches
// them: one that fails to is kCollectionDamaged where the scan gets there.
base::Status ScanTitleIndex(store::Engine& table, store::TitleIndex& index,
                            std::string_view keyword, const ScanLimit& limit,
                            const ScanProgress& progress, const TitleFeedOptions& feed,
                            HitList& hits, ScanOutcome& outcome);  // rows per piece of work

// The record of row `row` of `index`, found through NumIdx (selected here)
// and checked against the row; its chunk and those before it must be open. kCollectionDamaged when
// the table holds no such record.
base::Status RecordOfRow(store::Engine& table, const store::TitleIndex& index, uint64_t row,
                         store::ArticleRecord& record);

}  // namespace scan
