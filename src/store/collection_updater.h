// CollectionUpdater: changes the collection in a directory in place: new
// articles, new versions of articles (replace) and removals, all in one
// transaction. The new bodies are appended to torvdb.dat and synced before
// the table's one write transaction commits, so a kill at any point leaves
// the old collection or the new one; bytes an interrupted change appended
// lie past the recorded text, outside every body, and what a change that
// failed appended is cut off again at once. The directory's lock is held
// from Begin to Commit (or destruction).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "isam/torvisam.h"
#include "platform/file_system.h"
#include "store/collection_paths.h"
#include "store/directory_lock.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/title_index_writer.h"

namespace store {

class CollectionUpdater {
 public:
  // The lock, the recovery, the text's reads, writes and sync go through
  // `files` (the engine writes its table file itself).
  explicit CollectionUpdater(std::string library_path = {},
                             platform::FileSystem& files = platform::RealFileSystem());
  // An uncommitted change is thrown away; the collection stays as it was.
  ~CollectionUpdater();
  CollectionUpdater(const CollectionUpdater&) = delete;
  CollectionUpdater& operator=(const CollectionUpdater&) = delete;

  // Takes the lock of `dir` (putting right an interrupted swap), checks the
  // collection whole (CheckBeforeWriting: kCollectionDamaged for one the
  // check refuses), checks that torvdb.dat belongs to torvdb.mdb and opens
  // both for change.
  // Fails as OpenCollection does for a missing or foreign collection, with
  // kDatabaseNeedsRepair for halves that do not belong together, or with
  // the system's error. `look`, when given, is called with the table as it
  // stands, read-only, once the lock is held and before the change opens:
  // what a change is made from is read there, so no other writer can change
  // it in between. Its failure fails Begin.
  using TableLook = std::function<base::Status(Engine&)>;
  base::Status Begin(const std::string& dir, const TableLook& look = {});
  // Begin in two steps, for a change that may find it has nothing to do:
  // Look takes the lock, checks that the halves belong together and reads
  // the table through `look` (when that fails on a collection the whole
  // check refuses, it fails with the check's kCollectionDamaged);
  // OpenChange then checks the collection whole and opens it for change.
  // Dropped after Look alone, the updater changed nothing and read no more
  // than the look.
  base::Status Look(const std::string& dir, const TableLook& look);
  base::Status OpenChange();

  // Adds `record` with `body` appended to the text (START and LENGTH are
  // set here), in place of every article with the same number, in whichever
  // stored form ("    42", "   042" ... "000042"); `replaced` says whether
  // there was one. kOverflow when the text would pass kMaxTextLength
  // (nothing changes then).
  base::Status Add(ArticleRecord record, std::string_view body, bool& replaced);

  // Removes every article whose number is that of `num` (a stored NUM, or
  // the digits), in whichever stored form; `found` says whether there was
  // one. Its body stays in the text, outside every body, until a compact.
  base::Status Remove(std::string_view num, bool& found);

  // Appends and syncs the bodies, records the text's new binding and
  // commits the table. On failure nothing of the change is in the table,
  // and what was appended before the commit is cut off again.
  base::Status Commit();

  // The named databases beside the table (store/engine.h), changed in this
  // transaction; nullptr outside Begin and Commit.
  NamedWriter* named();

 private:
  struct Writer;
  base::Status OpenForChange(const TorvIsamApi& api, const std::string& text_path);
  base::Status AppendBodies(int64_t& length);
  base::Status RemoveForm(const std::string& form, bool& found);
  void Abandon();

  std::string library_path_;
  platform::FileSystem* files_;
  std::string dir_;
  CollectionLock lock_;
  const TorvIsamApi* api_ = nullptr;
  bool looked_ = false;  // Look succeeded: the lock is held
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<platform::File> text_;
  int64_t text_end_ = 0;           // where the next body goes (the file's size at Begin)
  std::string pending_;            // bodies to append at text_end_
  TitleIndexChange title_change_;  // what the title index is told at Commit
};

}  // namespace store
