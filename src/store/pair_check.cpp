#include "store/pair_check.h"

#include <vector>

#include "store/collection_paths.h"
#include "store/fingerprint.h"
#include "store/settled_open.h"

namespace store {
namespace {

// The words of a refused pair: what is wrong with the text, and the
// command that puts it right.
base::Status Mismatch(const std::string& dir, const TextBinding& binding, int64_t size,
                      const SwapState& state) {
  const std::string where = Shown(dir);
  return base::Status(
      base::kDatabaseNeedsRepair,
      "torvdb.dat in " + where + " is not the text of its torvdb.mdb (" +
          (size < binding.length
               ? "it holds " + std::to_string(size) + " bytes of the " +
                     std::to_string(binding.length) + " the table points into"
               : std::string("its bytes differ from those the table was written with")) +
          "; " +
          (state.CutShort()
               ? "a change was cut short: complete it with: torvdb compact " + where
               : "rebuild the collection with: torvdb build --out " + where + " SOURCE...") +
          ")");
}

// One try of OpenMatchingTable in the state the directory was seen in.
base::Status OpenPair(Engine& engine, const std::string& dir, const SwapState& state,
                      platform::FileSystem& files) {
  const std::vector<uint8_t> description = ArticleDescription();
  // Cut short past its commit point, the old table (still whole under its
  // second name) is the one torvdb.dat belongs to.
  const bool read_old = state.CutShort() && state.old_table != 0;
  RETURN_IF_ERROR(engine.OpenTable(Join(dir, read_old ? kOldTableName : kDatabaseFile),
                                   kArticleTable, description));
  const std::string text = Join(dir, kTextFileName);
  TextBinding binding;
  bool matches = false;
  base::Status status = engine.GetTextBinding(binding);
  if (status.ok()) status = TextMatches(binding, text, matches, files);
  if (status.ok() && matches) return status;
  if (status.ok()) {
    platform::FileInfo info;
    (void)files.Look(text, platform::Follow::kLinks, info);
    status = Mismatch(dir, binding, info.size, state);
  }
  engine.Refuse(status);
  return status;
}

}  // namespace

SwapState ReadSwapState(const std::string& dir, platform::FileSystem& files) {
  SwapState state;
  const auto identity = [&](std::string_view name, uint64_t& inode) {
    platform::FileInfo info;
    if (files.Look(Join(dir, name), platform::Follow::kNoLinks, info).ok() && info.exists) {
      inode = info.inode;
      state.device = info.device;
    }
  };
  identity(kDatabaseFile, state.table);
  identity(kTextFileName, state.text);
  identity(kOldTableName, state.old_table);
  identity(kStagedTextName, state.staged);
  return state;
}

base::Status OpenMatchingTable(Engine& engine, const std::string& dir,
                               platform::FileSystem& files) {
  return OpenWhileNamesSettle(
      5, [&] { return ReadSwapState(dir, files); }, kEqualLooks,
      [&](const SwapState& seen) { return OpenPair(engine, dir, seen, files); });
}

}  // namespace store
