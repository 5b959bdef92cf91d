// CollectionBuilder: a new collection written beside the old one and
// swapped in at Commit (the swap's order is atop store/collection.h), so a
// failed or interrupted build leaves the old collection as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/collection_paths.h"
#include "store/directory_lock.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace store {

class BackgroundAppend;

class CollectionBuilder {
 public:
  // `library_path` names the engine library to load; empty for the usual
  // search (beside the executable, then the library path). The temporary
  // files, the text written into them, and the swap's renames, links,
  // removals and directory syncs go through `files` (the engine writes its
  // table file itself, by name).
  explicit CollectionBuilder(std::string library_path = {},
                             platform::FileSystem& files = platform::RealFileSystem());
  // An uncommitted builder removes its temporary files.
  ~CollectionBuilder();
  CollectionBuilder(const CollectionBuilder&) = delete;
  CollectionBuilder& operator=(const CollectionBuilder&) = delete;

  // Starts a new collection for `dir`: refuses (kCollectionDamaged) where
  // the collection there is one the check refuses (CheckBeforeWriting),
  // removes what interrupted builds left there
  // (RemoveAbandonedTemporaryFiles), then creates the temporary files
  // .torvdb.mdb.tmp-XXXXXX and .torvdb.dat.tmp-XXXXXX in it
  // (FileSystem::CreateTemporary: flocked for as long as the build runs).
  // Fails with the file error (kPermissionDenied, kPathNotFound, ...) or
  // kFeatureUnavailable when the engine library cannot be loaded.
  base::Status Begin(const std::string& dir);
  // The same over a collection the check refuses, for a salvage
  // (store/salvage.h) that reads of it only what holds together.
  base::Status BeginSalvage(const std::string& dir);
  // The same for a caller that checks the collection there itself
  // (CheckBeforeWriting, beside its own reads of it, as compact does) and
  // calls Commit only once that passed; nor are abandoned temporary files
  // removed before then (the caller removes them).
  base::Status BeginCheckedByCaller(const std::string& dir);

  // Appends `body` to the text file right after the previous one and adds
  // `record` to the table with START (1-based) and LENGTH set to where the
  // body landed; the other fields are stored as given. Callers add in
  // ascending number order. kOverflow when the text file would pass
  // kMaxTextLength bytes (nothing is written then, the build may go on); any
  // other failure (a write error, kDiskFull) abandons the build and removes
  // its files at once.
  base::Status Add(ArticleRecord record, std::string_view body);
  // As Add, for a body that lies in `source` (another collection's text)
  // at 0-based `offset`, `body` being its bytes there (a view of the
  // text): bodies that lie back to back go to the text file in long pieces
  // copied from `source` inside the kernel, not through this process's
  // memory; of `body` only the first and last bytes of the new text are
  // read. `source` stays open until Commit or the build's end.
  base::Status AddFrom(ArticleRecord record, std::string_view body, TextFile& source,
                       int64_t offset);

  // A build whose bodies are written by several threads at once: the
  // owner adds each record with AddPlaced, in ascending number order, and
  // its body goes to the text with PlaceText, from any thread, where the
  // bodies laid end to end from offset 0 put it. Whether the text file
  // takes such writes (else Add it is), made `length` bytes long for them
  // (a failure to make it so fails the first AddPlaced); asked once, after
  // Begin.
  bool PlacesText(int64_t length);
  // Writes `bytes` at `at` (0-based) of the text, each byte of it once
  // before Commit. Safe beside the owner's calls. A failure abandons the
  // build at the owner's next call.
  base::Status PlaceText(int64_t at, std::string_view bytes);
  // Adds `record` as Add does, for a body of `length` bytes placed with
  // PlaceText right after the previous one. Not mixed with Add. A failure
  // (or a failed PlaceText before it) fails every later call and Commit;
  // the files go when the builder does, so that no thread placing text
  // writes to a file that is gone.
  base::Status AddPlaced(ArticleRecord record, int64_t length);

  // Builds the three indexes, records the text's binding, syncs both files
  // to disk and swaps them in as torvdb.mdb and torvdb.dat (the swap atop
  // store/collection.h), holding the directory's lock (`held`, when the
  // caller holds it already, as compact does from its first read) and
  // SIGINT, SIGTERM and SIGHUP off around the renames. A stale
  // torvdb.mdb-lock of the old collection is removed. On failure the
  // temporary files are removed and the old collection stays.
  base::Status Commit(CollectionLock* held = nullptr);

  // The named databases of the new table (store/engine.h), written with it
  // at Commit; nullptr outside Begin and Commit.
  NamedWriter* named();

  // Where the caller has the title index's rows at hand already (compact
  // reads them from the old collection, whose ProductIdx order the new one
  // keeps), Commit calls `write` with the new table's named databases and
  // its text binding, inside the table's one transaction, instead of
  // writing the index from a walk of the new table after its commit.
  using TitleIndexWrite = std::function<base::Status(NamedWriter&, const TextBinding&)>;
  void WriteTitleIndexWith(TitleIndexWrite write) { title_index_ = std::move(write); }

  // Records added so far, and bytes of text written so far.
  int64_t record_count() const { return record_count_; }
  int64_t text_length() const { return text_length_; }

  // The temporary paths while a build is under way (empty strings before
  // Begin and after Commit), for a signal handler that must clean up.
  const char* temp_database_path() const { return temp_database_.c_str(); }
  const char* temp_text_path() const { return temp_text_.c_str(); }

  // Unlinks the temporary files. Only calls unlink(), so a signal handler
  // may call it (then _exit); the builder is unusable afterwards.
  void RemoveTemporaryFiles() const noexcept;

 private:
  struct Writer;
  enum class OldCollection { kChecked, kSalvaged, kCheckedByCaller };
  base::Status BeginOver(const std::string& dir, OldCollection old);
  base::Status CreateFiles();
  base::Status Flush();
  base::Status CheckAdd(const ArticleRecord& record, int64_t size) const;
  base::Status InsertRecord(ArticleRecord& record, int64_t size);
  base::Status PlacedFingerprint(uint64_t& fingerprint);
  base::Status FlushCopy();
  void NoteEdges(std::string_view bytes);
  base::Status BuildIndexes();
  base::Status SwapIntoPlace();
  void Abandon();

  std::string library_path_;
  platform::FileSystem* files_;
  std::string dir_;
  std::string temp_database_;
  std::string temp_lock_;
  std::string temp_text_;
  std::unique_ptr<Writer> writer_;
  std::unique_ptr<platform::NewFile> text_file_;
  std::unique_ptr<BackgroundAppend> text_append_;  // appends and syncs text_file_
  TitleIndexWrite title_index_;
  std::unique_ptr<platform::NewFile> database_file_;  // held for its flock; the engine writes it
  std::string pending_;                               // bodies not yet written to text_file_
  // Bodies of AddFrom not yet handed to text_append_: `copy_length_` bytes
  // of `copy_source_` from `copy_offset_`, in memory at `copy_view_`.
  TextFile* copy_source_ = nullptr;
  int64_t copy_offset_ = 0;
  int64_t copy_length_ = 0;
  const char* copy_view_ = nullptr;
  std::string head_;  // the first and last bytes of the text, for its fingerprint
  std::string tail_;
  int64_t record_count_ = 0;
  int64_t text_length_ = 0;
  // The placed build's: whether the text takes writes by position (-1 not
  // asked yet), the bytes placed so far, and the first failure of a write.
  int places_text_ = -1;
  bool placed_ = false;
  std::atomic<int64_t> placed_bytes_{0};
  std::mutex place_failure_mutex_;
  base::Status place_failure_;
  std::atomic<bool> place_failed_{false};
};

}  // namespace store
