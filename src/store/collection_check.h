// The whole collection read back and cross-checked: what `torvdb check`
// reports, and what every writer requires before it changes a collection
// (CheckBeforeWriting), so that nothing is written on, or rebuilt from, a
// collection the check refuses. One walk of each index and of the named
// databases: it runs before every change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/collection.h"
#include "store/engine.h"

namespace store {

// What a collection holds, order-free, as one reading found it: two
// readings of one committed state give the same, and a change that
// reached the table (a record, a remembered source, the text's binding)
// gives another.
struct CollectionState {
  bool readable = false;  // false: the collection did not open (`failure` says why)
  std::string failure;
  int64_t records = 0;
  uint64_t records_digest = 0;
  uint64_t sources_digest = 0;
  bool bound = false;  // the text binding, as TextBinding holds it
  int64_t text_length = 0;
  uint64_t fingerprint = 0;

  friend bool operator==(const CollectionState&, const CollectionState&) = default;
};

struct CollectionReport {
  int64_t records = 0;                // records met walking NumIdx
  int64_t text_length = 0;            // bytes in torvdb.dat
  std::vector<std::string> problems;  // one sentence each; empty: all well
  // Bytes of torvdb.dat inside no body, and how many of them follow the
  // last body. An interrupted add leaves them, remove and replace too; no
  // search credits them, so they are no problem, only room to reclaim.
  int64_t outside_bytes = 0;
  int64_t trailing_bytes = 0;
  CollectionState state;
};

// Checks the open collection: every record readable through each of the
// three indexes, the same records in each as in the table itself, each
// index in its order (NumIdx by NUM as stored, StartIdx by START,
// ProductIdx by PRODUCT, VER, OS, NUM), every NUM 1 to 6 right-justified
// digits and unique, every body inside the text file, no two bodies
// overlapping, the rest of the file as a change reads it, the title index
// against ProductIdx, and the Sources table (CheckSources). Fails only as
// the text file's length does; otherwise OK with what is wrong in `report`.
base::Status CheckOpenCollection(Collection& collection, CollectionReport& report);

// The same for the collection in `dir`; fails when it cannot be opened.
base::Status CheckCollection(const std::string& dir, CollectionReport& report,
                             platform::FileSystem& files = platform::RealFileSystem());

// What the collection remembers of its sources ("Sources": per source
// path its number and what sync compares, and the highest number ever
// given), against what its writers rely on: every entry of the form a
// writer makes, each key one path's, no number held by two sources, none
// above the highest ever given. A remembered number the table does not
// hold is no problem: `remove` keeps the source's entry, so that a later
// sync gives the source its number back.
base::Status CheckSources(Engine& table, std::vector<std::string>& problems,
                          uint64_t* digest = nullptr);

// The title index, where the collection has one: one row per record of
// ProductIdx, in its order, with each record's number, origin and
// upper-cased title. Fails only as the engine's reads do.
base::Status CheckTitleIndex(Engine& table, std::vector<std::string>& problems);

// What a writer calls before it changes the collection in `dir`: OK when
// CheckCollection finds nothing wrong, else kCollectionDamaged naming the
// first problem and the repair, or the open's failure. A writer that
// `replaces` the collection whole (a build) and reads nothing of one that
// does not open goes on over it: OK then too. The state it read is noted
// for WhatAFailedChangeLeft (store/change_outcome.h).
enum class Replaces { kNo, kYes };
base::Status CheckBeforeWriting(const std::string& dir, Replaces replaces,
                                platform::FileSystem& files = platform::RealFileSystem());

// Reads the state of the collection in `dir` (readable false, with the
// failure's words, when it does not open) and what is wrong with it.
CollectionState ReadCollectionState(const std::string& dir, std::vector<std::string>* problems,
                                    platform::FileSystem& files = platform::RealFileSystem());

namespace internal {

// The Sources table as its writers lay it out: under each source path its
// number (i32), size (i64), modification time (i64) and hash (u64),
// little-endian, then the address the page gave for itself; the highest
// number ever given (i32) under a key no path has.
inline constexpr std::string_view kSourcesDatabase = "Sources";
inline constexpr std::string_view kHighestKey("\0highest", 8);

// Whether `key` and `value` are an entry of one source as its writers make
// it; its number in `number`.
bool IsSoundSourceEntry(std::string_view key, std::string_view value, int32_t& number);
// A key as a sentence may show it.
std::string ShownSourceKey(std::string_view key);

}  // namespace internal
}  // namespace store
