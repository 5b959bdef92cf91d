// Filling one index of a table being written: every record's key made,
// put in key order and appended to the index's database, in memory that
// stays within a fixed budget whatever the number of records.
//
// An index already in insertion order is read from the table once where
// its keys fit the budget, else a piece at a time, and appended as read.
// Any other is sorted in runs that fit the budget, made on the CPUs the
// process may run on; when there is more than one run, the runs go to a
// temporary file beside the database and are merged from it. Either way
// the entries reach the database in the same order, with the same bytes,
// as if every key had been sorted in memory at once (keys end in the
// record's id, so no two are equal and the order is total).
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "isam/failure.h"
#include "isam/format.h"

namespace torvisam {

// The environment variable that sets the budget in bytes, for tests that
// want many runs from a few records; unset, 0 or not a number: the default.
inline constexpr const char* kSortMemoryVariable = "TORVISAM_SORT_MEMORY";
// The default budget: the keys and record columns held at once while sorting.
inline constexpr size_t kDefaultSortMemory = size_t{16} << 20;

// Where the entries go. Append puts one entry at the end of the index (the
// writer commits a full batch there, which ends every cursor of the old
// transaction: the build opens no cursor across an Append).
class IndexSink {
 public:
  virtual ~IndexSink() = default;
  // The write transaction to read the table in now.
  virtual MDB_txn* Transaction() = 0;
  // Appends `key` -> `value` to `index`: 0, or a code with last_error set.
  virtual int Append(MDB_dbi index, const MDB_val& key, const MDB_val& value) = 0;
  // Commits what the write transaction holds and begins the next, so that
  // read transactions of the environment (begun on other threads) see
  // every record: 0, or a code with last_error set. nullptr from
  // Environment where the sink offers neither: the records are then read
  // in the write transaction only, on the caller's thread.
  virtual MDB_env* Environment() { return nullptr; }
  virtual int CommitBatch() { return kOk; }
};

// Fills the empty database `index` with an entry per record of `records`
// (ids 1 to `count`) under `def`: its key and id, and as value the rest of
// the record when the keys are not in insertion order, nothing when they
// are. `database` is the database file: temporary runs are made beside it
// (unnamed, gone once closed) and failures name it. 0, or a code with
// last_error set: kOutOfMemory, kDiskFull or another errno code for the
// temporary file, or LMDB's.
int BuildIndex(IndexSink& sink, MDB_dbi records, uint64_t count, const IndexDef& def, MDB_dbi index,
               const std::string& database);

}  // namespace torvisam
