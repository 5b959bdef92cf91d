#include "store/recovery.h"

#include "store/collection_paths.h"
#include "store/fingerprint.h"
#include "store/isam_writer.h"
#include "store/pair_check.h"
#include "store/signal_block.h"

namespace store {

base::Status RecoverInterruptedChange(const std::string& dir, const std::string& library_path,
                                      platform::FileSystem& files) {
  const SwapState state = ReadSwapState(dir, files);
  if (state.staged == 0 && state.old_table == 0) return base::Status::Ok();
  const std::string staged = Join(dir, kStagedTextName);
  const std::string old_table = Join(dir, kOldTableName);
  const std::string old_lock = old_table + "-lock";
  // Cut short before its commit point (the old pair is whole), or after its
  // last rename: what is left over is no one's.
  if (!state.CutShort()) {
    for (const std::string& path : {staged, old_table, old_lock})
      RETURN_IF_ERROR(files.Remove(path));
    return files.SyncDirectory(dir);
  }
  // Past the commit point: the new table is in place, so its text follows,
  // if it is the table's.
  const std::string table = Join(dir, kDatabaseFile);
  std::unique_ptr<Engine> engine = EngineFor(library_path);
  RETURN_IF_ERROR(engine->OpenTable(table, kArticleTable, ArticleDescription()));
  TextBinding binding;
  RETURN_IF_ERROR(engine->GetTextBinding(binding));
  engine->Close();
  bool staged_matches = false;
  RETURN_IF_ERROR(TextMatches(binding, staged, staged_matches, files));
  if (!staged_matches) {
    return base::Status(
        base::kDatabaseNeedsRepair,
        "the new torvdb.mdb in " + dir + " does not belong to the text waiting in " +
            std::string(kStagedTextName) + "; rebuild the collection with: torvdb build --out " +
            dir + " SOURCE...");
  }
  SignalBlock hold;
  RETURN_IF_ERROR(files.Rename(staged, Join(dir, kTextFileName)));
  RETURN_IF_ERROR(files.Remove(old_table));
  RETURN_IF_ERROR(files.Remove(old_lock));
  return files.SyncDirectory(dir);
}

}  // namespace store
