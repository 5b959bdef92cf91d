// What a writer of a TORVISAM database holds (the file format is in
// isam/format.h), shared by the build of a new database (writer.cpp), the
// change of an existing one in place (change.cpp) and the user's named
// databases (named_writer.cpp).
//
// Every LMDB call of a writer runs through Lmdb(), under the fault guard
// (isam/guard.h): a damaged page that LMDB trips over while it changes an
// existing database, its assertion, or a fault on a mapped page of a file
// that could not grow (the lock file on a full disk) ends that call with
// kTripped instead of a signal, and the writer is broken for good: every
// later call fails with the same words and the transaction is thrown away,
// so the file keeps every byte it had.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "isam/environment.h"
#include "isam/failure.h"
#include "isam/format.h"
#include "isam/guard.h"
#include "isam/torvisam.h"

namespace torvisam {

// A new database starts with this much room and grows between batches, so
// the map size stored in it stays near its size.
inline constexpr uint64_t kInitialMapSize = uint64_t{64} << 20;
// Room kept free ahead of each batch; a batch needs far less.
inline constexpr uint64_t kBatchHeadroom = uint64_t{128} << 20;
// Records per write transaction while building, to keep the dirty list short.
inline constexpr size_t kBatch = 50000;
// What Lmdb() hands back for a call the guard cut short: no LMDB result
// and no errno value.
inline constexpr int kTripped = -2;

// LMDB reports a write that the file system cut short as EIO or ENOSPC.
// When the file system has no room left, that is a full disk and says so.
int FromWrite(int rc, const std::string& path);

}  // namespace torvisam

struct TorvIsamWriter {
  // An index of a database opened for change, kept up to date by every
  // insert and delete.
  struct Index {
    std::string name;
    torvisam::IndexDef def;
    MDB_dbi dbi = 0;
    bool covering = false;  // its entries carry the rest of the record
  };

  MDB_env* env = nullptr;
  MDB_txn* txn = nullptr;
  MDB_dbi meta = 0;
  MDB_dbi records = 0;
  std::string path;
  std::string table;
  std::vector<torvisam::Column> columns;
  size_t record_length = 0;
  uint64_t next_id = 1;
  size_t in_batch = 0;
  // Opened by open_database: one transaction, every index kept in step.
  bool updating = false;
  // The file's length at that open: a failed commit, which may have written
  // pages past it before the file system ran out of room, cuts it back.
  int64_t opened_length = 0;
  std::vector<Index> indexes;
  // The map of the file, where it was found (a change in place); empty for
  // a new database, whose faults the guard knows by LMDB's code alone.
  torvisam::MapReach reach;
  // A new database's named databases, each with the greatest key put in
  // it so far: a greater one is appended (LMDB's MDB_APPEND, which fills
  // each page and never splits one), any other put where it belongs.
  std::map<MDB_dbi, std::string> named_last_keys;
  // Set when the guard cut a call short: the words every later call gives.
  bool broken = false;
  std::string broken_words;

  ~TorvIsamWriter();

  // Takes the database's path, the table's name and its columns from the
  // caller's description. 0, or the description's failure.
  int Describe(const char* database, const char* table_name, const uint8_t* description,
               size_t description_length) {
    const int code = torvisam::ParseDescription(description, description_length, columns);
    if (code != torvisam::kOk) return code;
    record_length = torvisam::RecordLength(columns);
    path = database;
    table = table_name;
    return torvisam::kOk;
  }

  // Runs `call`, one LMDB call returning its result, under the guard. Only
  // plain data may live in `call`: a jump out of it runs no destructor.
  template <class Call>
  int Lmdb(Call&& call) {
    if (broken) return torvisam::kTripped;
    int rc = 0;
    if (!torvisam::GuardedUnwatched(reach, [&] { rc = call(); })) {
      broken = true;
      broken_words = torvisam::LastFault();
      return torvisam::kTripped;
    }
    return rc;
  }

  // The code for the result `rc` of a call about `what`: a tripped call is
  // "disk full" on a full file system and damage otherwise, a cut-short
  // write as FromWrite says, anything else as FromLmdb.
  int Failed(int rc, const std::string& what);

  // Grows the map, between transactions, when the next batch (and `extra`
  // bytes more) might not fit.
  int EnsureRoom(uint64_t extra = 0);

  // Commits the batch so far and starts the next one, with room for
  // `extra` bytes more than a batch.
  int NextBatch(uint64_t extra = 0);
};
