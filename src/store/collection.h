// A collection is the pair torvdb.mdb (table PLIXIndex with ProductIdx,
// StartIdx and NumIdx) and torvdb.dat (the bodies back to back) in one
// directory. CollectionBuilder writes a new one beside the old and swaps it
// in at Commit, so a failed or interrupted build leaves the old collection
// as it was; CollectionUpdater changes one in place (add, replace, remove)
// in one transaction. OpenCollection and WalkIndex are the read side for
// tools.
//
// The pair. The table records the length of the text it belongs to and a
// fingerprint of it (TextFingerprint), and every open checks both, so two
// halves of different collections never open as one. The text only grows
// between swaps (an add appends, and bytes an interrupted add left lie past
// the recorded length, outside every body), so the check holds for them.
//
// The swap, with every changing command holding the directory's lock:
//   1. the old table is linked to .torvdb.mdb.old, then the new text
//      renamed to .torvdb.dat.new;
//   2. the new table is renamed to torvdb.mdb: from here the new collection
//      is the one;
//   3. .torvdb.dat.new is renamed to torvdb.dat and .torvdb.mdb.old removed.
// Killed between 2 and 3, the directory holds the new table with the old
// text: readers then read .torvdb.mdb.old with torvdb.dat, the old
// collection whole, and the next command that changes the collection first
// rolls the swap forward (RecoverInterruptedChange). How far a swap got is
// read from the names and from whether torvdb.mdb is still the old table's
// second name (before 2), never guessed from what the files hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace store {

// START is a signed 32-bit 1-based position, so the text file of a
// collection holds at most this many bytes.
inline constexpr int64_t kMaxTextLength = 2147483647;

// The name the new text waits under during a swap, and the old table's.
inline constexpr std::string_view kStagedTextName = ".torvdb.dat.new";
inline constexpr std::string_view kOldTableName = ".torvdb.mdb.old";

// The fingerprint of the first `length` bytes of the text file open as
// `fd`: a 64-bit hash of the length and of up to 4 KiB at each end, so an
// open checks it with two small reads, and an append (which changes neither
// the bytes below the recorded length nor the length recorded for them)
// leaves the old value true. Fails with the system's error, or
// kDeviceIoError when the file is shorter than `length`.
base::Status TextFingerprint(int fd, int64_t length, uint64_t& fingerprint);

// Whether the text file at `text_path` is the one `binding` describes: at
// least binding.length bytes whose fingerprint is binding.fingerprint. A
// table without a binding matches any text; a missing file matches a
// binding of length 0. Fails only with the system's error.
base::Status TextMatches(const TextBinding& binding, const std::string& text_path, bool& matches);

// Opens the article table of `dir` on `engine` (see OpenArticleTable) and
// checks that torvdb.dat belongs to it. Where an interrupted swap left the
// new table with the old text, the old table (.torvdb.mdb.old) is opened
// instead, so the reader sees the old collection whole. Where the halves
// cannot be matched, the engine is refused and the open fails with
// kDatabaseNeedsRepair and a text naming the command that repairs it.
base::Status OpenMatchingTable(Engine& engine, const std::string& dir);

// The lock every command that changes the collection in a directory holds
// while it does (an flock on the directory itself, so no file is made for
// it). Readers never take it. Acquire waits for another holder, then puts
// right what an interrupted swap left: it rolls the swap forward when the
// new table and the new text are both there, else drops the leftovers, and
// removes the temporary files of interrupted builds that no running build
// holds. Fails with the system's error, or kDatabaseNeedsRepair when the
// halves of the collection do not belong together and cannot be put right.
class CollectionLock {
 public:
  // Renames and removals of the recovery go through `files`.
  explicit CollectionLock(platform::FileSystem& files = platform::RealFileSystem())
      : files_(&files) {}
  ~CollectionLock();
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;

  // `replacing`: for a build, whose swap replaces both halves, so halves
  // that cannot be put right are no failure.
  base::Status Acquire(const std::string& dir, std::string library_path = {},
                       bool replacing = false);
  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  platform::FileSystem* files_;
  int fd_ = -1;
};

// Puts right what an interrupted swap left in `dir` (see CollectionLock);
// the caller holds the lock. Fails as CollectionLock::Acquire.
base::Status RecoverInterruptedChange(const std::string& dir, const std::string& library_path,
                                      platform::FileSystem& files);

// Removes the temporary files of interrupted builds in `dir`
// (.torvdb.mdb.tmp-XXXXXX, with its -lock file, and .torvdb.dat.tmp-XXXXXX)
// whose flock no running build holds. Returns how many were removed.
int RemoveAbandonedTemporaryFiles(const std::string& dir);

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

  // Starts a new collection for `dir`: removes what interrupted builds left
  // there (RemoveAbandonedTemporaryFiles), then creates the temporary files
  // .torvdb.mdb.tmp-XXXXXX and .torvdb.dat.tmp-XXXXXX in it
  // (FileSystem::CreateTemporary: flocked for as long as the build runs). Fails with the file error
  // (kPermissionDenied, kPathNotFound, ...) or kFeatureUnavailable when the
  // engine library cannot be loaded.
  base::Status Begin(const std::string& dir);

  // Appends `body` to the text file right after the previous one and adds
  // `record` to the table with START (1-based) and LENGTH set to where the
  // body landed; the other fields are stored as given. Callers add in
  // ascending number order. kOverflow when the text file would pass
  // kMaxTextLength bytes (nothing is written then, the build may go on); any
  // other failure (a write error) abandons the build and its files.
  base::Status Add(ArticleRecord record, std::string_view body);

  // Builds the three indexes, records the text's binding, syncs both files
  // to disk and swaps them in as torvdb.mdb and torvdb.dat (the swap above),
  // holding the directory's lock (`held`, when the caller holds it already,
  // as compact does from its first read) and SIGINT, SIGTERM and SIGHUP off
  // around the renames. A stale torvdb.mdb-lock of the old collection is
  // removed. On failure the temporary files are removed and the old
  // collection stays.
  base::Status Commit(CollectionLock* held = nullptr);

  // Records added so far, and bytes of text written so far.
  int64_t record_count() const { return record_count_; }
  int64_t text_length() const { return text_length_; }

  // The temporary paths while a build is under way (empty strings before
  // Begin and after Commit), for a signal handler that must clean up.
  const char* temp_database_path() const { return temp_database_.c_str(); }
  const char* temp_lock_path() const { return temp_lock_.c_str(); }
  const char* temp_text_path() const { return temp_text_.c_str(); }

  // Unlinks the temporary files. Only calls unlink(), so a signal handler
  // may call it (then _exit); the builder is unusable afterwards.
  void RemoveTemporaryFiles() const noexcept;

 private:
  struct Writer;
  base::Status Flush();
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
  std::unique_ptr<platform::NewFile> database_file_;  // held for its flock; the engine writes it
  std::string pending_;  // bodies not yet written to text_file_
  std::string head_;     // the first and last bytes of the text, for its fingerprint
  std::string tail_;
  int64_t record_count_ = 0;
  int64_t text_length_ = 0;
};

// Changes the collection in a directory in place: new articles, new
// versions of articles (replace) and removals, all in one transaction.
// The new bodies are appended to torvdb.dat and synced before the table's
// one write transaction commits, so a kill at any point leaves the old
// collection or the new one; bytes an interrupted change appended lie past
// the recorded text, outside every body. The directory's lock is held from
// Begin to Commit (or destruction).
class CollectionUpdater {
 public:
  explicit CollectionUpdater(std::string library_path = {});
  // An uncommitted change is thrown away; the collection stays as it was.
  ~CollectionUpdater();
  CollectionUpdater(const CollectionUpdater&) = delete;
  CollectionUpdater& operator=(const CollectionUpdater&) = delete;

  // Takes the lock of `dir` (putting right an interrupted swap), checks
  // that torvdb.dat belongs to torvdb.mdb and opens both for change.
  // Fails as OpenCollection does for a missing or foreign collection, with
  // kDatabaseNeedsRepair for halves that do not belong together, or with
  // the system's error.
  base::Status Begin(const std::string& dir);

  // Adds `record` with `body` appended to the text (START and LENGTH are
  // set here), in place of every article with the same NUM; `replaced`
  // says whether there was one. kOverflow when the text would pass
  // kMaxTextLength (nothing changes then).
  base::Status Add(ArticleRecord record, std::string_view body, bool& replaced);

  // Removes every article whose NUM is `num` (its stored form, 6
  // characters); `found` says whether there was one. Its body stays in the
  // text, outside every body, until a compact.
  base::Status Remove(std::string_view num, bool& found);

  // Appends and syncs the bodies, records the text's new binding and
  // commits the table. On failure nothing of the change is in the table.
  base::Status Commit();

 private:
  struct Writer;
  void Abandon();

  std::string library_path_;
  std::string dir_;
  CollectionLock lock_;
  std::unique_ptr<Writer> writer_;
  int text_fd_ = -1;
  int64_t text_end_ = 0;  // where the next body goes (the file's size at Begin)
  std::string pending_;   // bodies to append at text_end_
};

// An open collection for reading: its table (indexes selectable by name)
// and its text file, both read-only.
struct Collection {
  std::unique_ptr<Engine> table;
  std::unique_ptr<TextFile> text;
};

// Opens the collection in `dir` for reading; it creates and writes no file.
// The table's failures are those of OpenArticleTable (kNoCollection when
// torvdb.mdb is missing, kTableNotFound, kDatabaseNeedsRepair for an empty
// or foreign file or a text file that is another's, kFeatureUnavailable
// without the engine library), then kFileNotFound when torvdb.dat is
// missing.
base::Status OpenCollection(const std::string& dir, Collection& collection);

// Walks `index` of `table` from the first record to the last, calling
// `visit` with each record; stops at the first error, of the engine or
// returned by `visit`. kIndexNotFound for an unknown index.
base::Status WalkIndex(Engine& table, std::string_view index,
                       const std::function<base::Status(const ArticleRecord&)>& visit);

}  // namespace store
