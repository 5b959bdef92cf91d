#include "intake/sync_plan.h"

#include <algorithm>
#include <unordered_set>

#include "intake/build_plan.h"
#include "store/collection.h"
#include "store/record.h"

namespace intake {
namespace {

// Whether file `i`, remembered as `known`, is as it was; `touched` (with
// its modification time in `mtime_ns`) when only its time changed.
base::Status IsUnchanged(platform::FileSystem& fs, const SourceFiles& files, std::size_t i,
                         const KnownSource& known, bool& unchanged, bool& touched,
                         int64_t& mtime_ns) {
  unchanged = false;
  touched = false;
  platform::FileInfo info;
  const std::string path = files.Path(i);
  if (files.Stat(i, info.size, info.modified_ns)) {
    info.exists = true;
  } else {
    RETURN_IF_ERROR(fs.Look(path, platform::Follow::kLinks, info));
  }
  // The size first: a file of another size changed, whatever its time.
  if (!info.exists || info.size != known.size) return base::Status::Ok();
  mtime_ns = info.modified_ns;
  if (info.modified_ns == known.mtime_ns) {
    unchanged = true;
    return base::Status::Ok();
  }
  uint64_t hash = 0;
  // A file that cannot be read now is planned, which says why.
  if (!HashSourceFile(fs, path, info.size, hash).ok()) return base::Status::Ok();
  unchanged = hash == known.hash;
  touched = unchanged;
  return base::Status::Ok();
}

}  // namespace

base::Status ReadSyncState(store::Engine& table, SyncState& state) {
  state.collection = true;
  RETURN_IF_ERROR(ReadKnownSources(table, state.known));
  return store::WalkIndex(table, store::kNumIdx, [&](const store::ArticleRecord& record) {
    const int32_t value = base::NumberValue(store::Text(record.NUM));
    state.present[static_cast<std::size_t>(value)] = true;
    state.highest_in_use = std::max(state.highest_in_use, value);
    return base::Status::Ok();
  });
}

base::Status CompareSources(platform::FileSystem& fs, const SourceFiles& files,
                            const SyncState& state, Comparison& comparison) {
  // The remembered sources a file was found for: the others below the
  // folders named have vanished.
  std::unordered_set<const KnownSource*> found;
  found.reserve(state.known.by_path.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string key = files.Key(i);
    const KnownSource* known = state.known.Find(key);
    if (known != nullptr) found.insert(known);
    const bool in_table =
        known != nullptr && state.present[static_cast<std::size_t>(known->number)];
    bool unchanged = false;
    bool touched = false;
    int64_t mtime_ns = 0;
    if (in_table) RETURN_IF_ERROR(IsUnchanged(fs, files, i, *known, unchanged, touched, mtime_ns));
    if (!in_table) {
      if (const SetAsideSource* aside = state.known.FindSetAside(key); aside != nullptr) {
        int64_t size = 0;
        int64_t mtime = 0;
        if (!files.Stat(i, size, mtime)) {
          platform::FileInfo info;
          RETURN_IF_ERROR(fs.Look(files.Path(i), platform::Follow::kLinks, info));
          size = info.size;
          mtime = info.modified_ns;
        }
        if (size == aside->size && mtime == aside->mtime_ns) {
          ++comparison.set_aside_unchanged;
          if (aside->reason == SetAsideReason::kRefused) ++comparison.refused_unchanged;
          continue;
        }
        // Read again: what it is now is remembered anew.
        comparison.set_aside_gone.push_back(StoredKey(key));
      }
    }
    if (unchanged) {
      ++comparison.unchanged;
      if (touched) {
        KnownSource again = *known;
        again.mtime_ns = mtime_ns;
        comparison.touched.emplace_back(key, std::move(again));
      }
      continue;
    }
    comparison.to_plan.push_back(i);
    comparison.is_new.push_back(!in_table);
  }
  for (const auto& [key, source] : state.known.by_path) {
    if (!found.contains(&source) && files.Covers(key)) {
      comparison.vanished.push_back(key);
      comparison.vanished_by_hash.emplace(source.hash, source.number);
    }
  }
  if (!state.known.set_aside.empty()) {
    std::unordered_set<std::string> listed;
    for (std::size_t i = 0; i < files.size(); ++i) listed.insert(StoredKey(files.Key(i)));
    for (const auto& [key, source] : state.known.set_aside) {
      if (!listed.contains(key) && files.Covers(key)) comparison.set_aside_gone.push_back(key);
    }
  }
  return base::Status::Ok();
}

}  // namespace intake
