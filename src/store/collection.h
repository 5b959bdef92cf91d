// A collection is the pair torvdb.mdb (table PLIXIndex with ProductIdx,
// StartIdx and NumIdx) and torvdb.dat (the bodies back to back) in one
// directory. CollectionBuilder writes a new one beside the old and swaps it
// in at Commit, so a failed or interrupted build leaves the old collection
// as it was. OpenCollection and WalkIndex are the read side for tools.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace store {

// START is a signed 32-bit 1-based position, so the text file of a
// collection holds at most this many bytes.
inline constexpr int64_t kMaxTextLength = 2147483647;

class CollectionBuilder {
 public:
  // `library_path` names the engine library to load; empty for the usual
  // search (beside the executable, then the library path).
  explicit CollectionBuilder(std::string library_path = {});
  // An uncommitted builder removes its temporary files.
  ~CollectionBuilder();
  CollectionBuilder(const CollectionBuilder&) = delete;
  CollectionBuilder& operator=(const CollectionBuilder&) = delete;

  // Starts a new collection for `dir`: creates the temporary files
  // .torvdb.mdb.tmp-XXXXXX and .torvdb.dat.tmp-XXXXXX in it. Fails with the
  // file error (kPermissionDenied, kPathNotFound, ...) or kFeatureUnavailable
  // when the engine library cannot be loaded.
  base::Status Begin(const std::string& dir);

  // Appends `body` to the text file right after the previous one and adds
  // `record` to the table with START (1-based) and LENGTH set to where the
  // body landed; the other fields are stored as given. Callers add in
  // ascending number order. kOverflow when the text file would pass
  // kMaxTextLength bytes (nothing is written then, the build may go on); any
  // other failure (a write error) abandons the build and its files.
  base::Status Add(ArticleRecord record, std::string_view body);

  // Builds the three indexes, syncs both files to disk and renames them to
  // torvdb.mdb and torvdb.dat, with SIGINT, SIGTERM and SIGHUP held off
  // around the renames. A stale torvdb.mdb-lock of the old collection is
  // removed. On failure the temporary files are removed and the old
  // collection stays.
  base::Status Commit();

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
  std::string dir_;
  std::string temp_database_;
  std::string temp_lock_;
  std::string temp_text_;
  std::unique_ptr<Writer> writer_;
  int text_fd_ = -1;
  std::string pending_;  // bodies not yet written to text_fd_
  int64_t record_count_ = 0;
  int64_t text_length_ = 0;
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
// or foreign file, kFeatureUnavailable without the engine library), then
// kFileNotFound when torvdb.dat is missing.
base::Status OpenCollection(const std::string& dir, Collection& collection);

// Walks `index` of `table` from the first record to the last, calling
// `visit` with each record; stops at the first error, of the engine or
// returned by `visit`. kIndexNotFound for an unknown index.
base::Status WalkIndex(Engine& table, std::string_view index,
                       const std::function<base::Status(const ArticleRecord&)>& visit);

}  // namespace store
