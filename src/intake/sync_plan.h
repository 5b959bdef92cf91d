// The plan of a sync, made before anything is written: what the
// collection remembers of its sources and which numbers its table holds,
// against the source files found. A source is unchanged when its size and
// modification time are those remembered, or, when only the time differs,
// its bytes hash the same (then it is "touched": remembered anew with its
// time). Every look and read goes through platform::FileSystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/article_number.h"
#include "base/status.h"
#include "intake/known_sources.h"
#include "intake/source_files.h"
#include "platform/file_system.h"
#include "store/engine.h"

namespace intake {

// What a sync starts from: what the collection remembers, and which
// numbers its table holds.
struct SyncState {
  bool collection = false;  // false: there is none yet, the sync builds one
  // What the collection remembers; its sources' entries (`known.by_path`)
  // left in `stored` by ReadSyncState until DecodeRemembered, which a sync
  // that finds its tree unchanged never needs.
  KnownSources known;
  StoredSources stored;
  int32_t highest_in_use = -1;
  std::vector<bool> present = std::vector<bool>(base::kNumberCount, false);
};

// Reads what `table` remembers and which numbers it holds into `state`
// (and marks that there is a collection), the sources' entries stored.
base::Status ReadSyncState(store::Engine& table, SyncState& state);

// Decodes the stored entries into `state.known.by_path`, for everything
// after the comparison (and for a walk when the collection remembers no
// folders: its names are found among the entries).
void DecodeRemembered(SyncState& state);

// What the sources are against what the collection remembers.
struct Comparison {
  std::vector<std::size_t> to_plan;  // new or changed, in list order
  std::vector<bool> is_new;          // per entry of to_plan
  // Same bytes, another modification time: remembered anew.
  std::vector<std::pair<std::string, KnownSource>> touched;
  std::vector<std::string> vanished;  // stored keys
  int64_t unchanged = 0;
  // Sources set aside before (refused, or passed over once read) and not
  // changed since: neither read nor reported again.
  int64_t set_aside_unchanged = 0;
  int64_t refused_unchanged = 0;  // of those, the ones refused
  // Sources set aside before that are gone (or no longer set aside): forgotten.
  std::vector<std::string> set_aside_gone;  // stored keys
  // The numbers of the vanished sources by the hash of their bytes.
  std::map<uint64_t, int32_t> vanished_by_hash;
};

// Compares `files` with `state` (its decoded entries, else its stored
// ones), looking at each file through `fs` (or
// taking the size and time its folder's listing gave): a remembered
// source in the table whose size and time (or bytes) are as remembered is
// unchanged; one set aside with its size and time as remembered stays set
// aside unread; every other file is to be planned; a remembered source
// below what the command line covers that no file was found for has
// vanished. A file that cannot be read now is planned, which says why.
// Fails with the system's error when a file cannot be looked at.
base::Status CompareSources(platform::FileSystem& fs, const SourceFiles& files,
                            const SyncState& state, Comparison& comparison);

}  // namespace intake
