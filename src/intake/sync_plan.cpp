#include "intake/sync_plan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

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
  if (files.Stat(i, info.size, info.modified_ns)) {
    info.exists = true;
  } else {
    RETURN_IF_ERROR(fs.Look(files.Path(i), platform::Follow::kLinks, info));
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
  if (!HashSourceFile(fs, files.Path(i), info.size, hash).ok()) return base::Status::Ok();
  unchanged = hash == known.hash;
  touched = unchanged;
  return base::Status::Ok();
}

// The remembered sources a comparison walks: the decoded table when there
// is one (a caller's), else what ReadSyncState left stored.
class Remembered {
 public:
  explicit Remembered(const SyncState& state)
      : table_(state.known.by_path), stored_(state.stored), decoded_(!table_.empty()) {}
  std::size_t size() const { return decoded_ ? table_.size() : stored_.size(); }
  std::string_view Key(std::size_t i) const {
    return decoded_ ? std::string_view(table_.at(i).first) : stored_.Key(i);
  }
  // Entry `i` without its origin's address.
  KnownSource Fixed(std::size_t i) const {
    if (!decoded_) return stored_.Fixed(i);
    KnownSource source = table_.at(i).second;
    source.origin_url.clear();
    return source;
  }
  KnownSource Whole(std::size_t i) const {
    if (decoded_) return table_.at(i).second;
    KnownSource source;
    DecodeKnownSource(stored_.Value(i), source);
    return source;
  }
  std::size_t Find(std::string_view key, std::size_t hint) const {
    if (!decoded_) return stored_.Find(key, hint);
    if (hint < table_.size() && table_.at(hint).first == key) return hint;
    const auto it = table_.find(key);
    return it == table_.end() ? table_.size() : static_cast<std::size_t>(it - table_.begin());
  }

 private:
  const KnownSourceTable& table_;
  const StoredSources& stored_;
  const bool decoded_;
};

}  // namespace

void DecodeRemembered(SyncState& state) {
  if (state.stored.empty()) return;
  DecodeStoredSources(state.stored, state.known.by_path);
  state.stored = StoredSources{};
}

base::Status ReadSyncState(store::Engine& table, SyncState& state) {
  state.collection = true;
  RETURN_IF_ERROR(ReadKnownSources(table, state.known, state.stored));
  // The numbers in use, inside the engine's walk along NumIdx (a test that
  // notes each and accepts none). Each record is read, not only the index's
  // keys (FindWhereInKey, about 5% faster on one CPU): an unchanged sync
  // writes nothing and runs no check, and reading the records is what still
  // tells a daily job of a table whose records' pages are damaged.
  int num_column = 0;
  RETURN_IF_ERROR(table.BindColumn("NUM", num_column));
  RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  bool empty = false;
  RETURN_IF_ERROR(table.EndOfTable(empty));
  if (empty) return base::Status::Ok();
  const store::ColumnTest note{[](void* context, const char* text, size_t length) -> int {
                                 auto& sync = *static_cast<SyncState*>(context);
                                 // A stored NUM is at most six digits: never past the last number.
                                 const int32_t value =
                                     std::min(base::NumberValue(std::string_view(text, length)),
                                              base::kHighestNumber);
                                 sync.present[static_cast<std::size_t>(value)] = true;
                                 sync.highest_in_use = std::max(sync.highest_in_use, value);
                                 return 0;
                               },
                               &state};
  uint64_t moved = 0;
  bool found = false;
  return table.FindWhere(num_column, note, std::numeric_limits<uint64_t>::max(), moved, found);
}

base::Status CompareSources(platform::FileSystem& fs, const SourceFiles& files,
                            const SyncState& state, Comparison& comparison) {
  // The remembered sources in the order of their names, each with whether
  // a file was found for it: the others below the folders named have
  // vanished. The walk mostly meets the names in that order, so each is
  // first looked for just after the last one found, then by halves.
  const Remembered remembered(state);
  std::vector<bool> found(remembered.size(), false);
  std::size_t next = 0;  // where the name after the last one found would be
  std::string key;
  for (std::size_t i = 0; i < files.size(); ++i) {
    files.KeyInto(i, key);
    KnownSource fixed;
    const KnownSource* known = nullptr;
    const std::string long_key = key.size() > kMaxStoredKey ? StoredKey(key) : std::string();
    const std::size_t at =
        remembered.Find(long_key.empty() ? std::string_view(key) : long_key, next);
    if (at < remembered.size()) {
      fixed = remembered.Fixed(at);
      known = &fixed;
      found[at] = true;
      next = at + 1;
    }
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
        KnownSource again = remembered.Whole(at);
        again.mtime_ns = mtime_ns;
        comparison.touched.emplace_back(key, std::move(again));
      }
      continue;
    }
    comparison.to_plan.push_back(i);
    comparison.is_new.push_back(!in_table);
  }
  for (std::size_t at = 0; at < remembered.size(); ++at) {
    if (!found[at] && files.Covers(remembered.Key(at))) {
      comparison.vanished.emplace_back(remembered.Key(at));
      const KnownSource source = remembered.Fixed(at);
      comparison.vanished_by_hash.emplace(source.hash, source.number);
    }
  }
  if (!state.known.set_aside.empty()) {
    std::unordered_set<std::string> listed;
    for (std::size_t i = 0; i < files.size(); ++i) listed.insert(StoredKey(files.Key(i)));
    for (const auto& [stored, source] : state.known.set_aside) {
      if (!listed.contains(stored) && files.Covers(stored))
        comparison.set_aside_gone.push_back(stored);
    }
  }
  return base::Status::Ok();
}

}  // namespace intake
