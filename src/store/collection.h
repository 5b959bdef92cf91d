// A collection is the pair torvdb.mdb (table PLIXIndex with ProductIdx,
// StartIdx and NumIdx) and torvdb.dat (the bodies back to back) in one
// directory. This header is the read side for tools (OpenCollection,
// WalkIndex) and brings in the writers: CollectionBuilder
// (store/collection_builder.h) writes a new collection beside the old and
// swaps it in at Commit, so a failed or interrupted build leaves the old
// collection as it was; CollectionUpdater (store/collection_updater.h)
// changes one in place (add, replace, remove) in one transaction; both hold
// CollectionLock (store/directory_lock.h).
//
// The pair. The table records the length of the text it belongs to and a
// fingerprint of it (store/fingerprint.h), and every open checks both
// (store/pair_check.h), so two halves of different collections never open
// as one. The text only grows between swaps (an add appends, and bytes an
// interrupted add left lie past the recorded length, outside every body),
// so the check holds for them.
//
// The swap, with every changing command holding the directory's lock:
//   1. the old table is linked to .torvdb.mdb.old, then the new text
//      renamed to .torvdb.dat.new;
//   2. the new table is renamed to torvdb.mdb: from here the new collection
//      is the one;
//   3. .torvdb.dat.new is renamed to torvdb.dat and .torvdb.mdb.old removed.
// Killed between 2 and 3, the directory holds the new table with the old
// text: readers then read .torvdb.mdb.old with torvdb.dat, the old
// collection whole, and the next command that changes the collection first
// rolls the swap forward (store/recovery.h). How far a swap got is read
// from the names and from whether torvdb.mdb is still the old table's
// second name (before 2), never guessed from what the files hold.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/collection_builder.h"
#include "store/collection_paths.h"
#include "store/collection_updater.h"
#include "store/directory_lock.h"
#include "store/engine.h"
#include "store/pair_check.h"
#include "store/record.h"
#include "store/text_file.h"

namespace store {

// An open collection for reading: its table (indexes selectable by name)
// and its text file, both read-only.
struct Collection {
  std::unique_ptr<Engine> table;
  std::unique_ptr<TextFile> text;
};

// Opens the collection in `dir` for reading; it creates and writes no file.
// The table's failures are those of OpenArticleTable (kNoCollection when
// torvdb.mdb is missing, kTableNotFound, kDatabaseNeedsRepair for an empty
// or foreign file or a text file that is another's, kFeatureUnavailable
// without the engine library), then kFileNotFound when torvdb.dat is
// missing.
base::Status OpenCollection(const std::string& dir, Collection& collection,
                            platform::FileSystem& files = platform::RealFileSystem());

// Walks `index` of `table` from the first record to the last, calling
// `visit` with each record; stops at the first error, of the engine or
// returned by `visit`. kIndexNotFound for an unknown index. An empty
// `index` walks the table in the order the records were added, which only
// a table with no index selected yet has.
base::Status WalkIndex(Engine& table, std::string_view index,
                       const std::function<base::Status(const ArticleRecord&)>& visit);

}  // namespace store
