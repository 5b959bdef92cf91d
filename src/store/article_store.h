// The program's collection as one pair: ArticleTable (engine.h) and
// ArticleText (text_file.h), opened together at start-up and opened again,
// together, at the start of a search when the collection's files changed
// since. So a search reads the collection as it stands when the search
// begins, never the table of one state with the text of another, and the
// result list it leaves reads its bodies from that same pair until the next
// search. The look that decides is two stat calls; an unchanged collection
// is never opened again.
//
// What "changed" means: torvdb.mdb or torvdb.dat is now another file, or
// its size, modification or change time differ from the look taken just
// before the pair was opened (an add or remove commits to torvdb.mdb in
// place and appends to torvdb.dat; a build or compact renames new files
// over both). Times are as coarse as the file system keeps them: a file
// that was written less than kTimestampGrain before the open could be
// written again with the same time, so such a look is not trusted and the
// next search opens the pair again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "store/engine.h"
#include "store/text_file.h"

namespace store {

// How one file looks to stat; all zero for a file that is not there.
struct FileLook {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // since the epoch
  int64_t changed_ns = 0;
  friend bool operator==(const FileLook&, const FileLook&) = default;
};

// How the collection's two files look.
struct CollectionLook {
  FileLook table;  // torvdb.mdb
  FileLook text;   // torvdb.dat
  friend bool operator==(const CollectionLook&, const CollectionLook&) = default;
};

// The coarsest file time kept by a file system Pelmora may run on (FAT keeps
// two seconds).
inline constexpr int64_t kTimestampGrainNs = 2'000'000'000;

// Where the pair comes from. The real side looks at and opens torvdb.mdb and
// torvdb.dat in the collection's directory; tests install a fake
// (tests/support/fake_store.h) with InstallArticleStoreSource.
class ArticleStoreSource {
 public:
  virtual ~ArticleStoreSource() = default;
  // How the two files look now; opens nothing.
  virtual CollectionLook Look() = 0;
  // The time now on the clock the file system stamps files with, in
  // nanoseconds since the epoch.
  virtual int64_t NowNs() = 0;
  // Opens torvdb.dat as OpenTextFile does (read-write, else read-only;
  // made empty when missing and the directory takes a new file; when it
  // does not, an empty text is opened in its place and nothing is made, so
  // that the table's open says what is missing). Fails as OpenTextFile.
  virtual base::Status OpenText(std::unique_ptr<TextFile>& text) = 0;
  // Sets `table` to a new engine with the table opened on it through
  // OpenArticleTable's check. Fails as OpenArticleTable; `table` is set all
  // the same, failing every operation with the open's status.
  virtual base::Status OpenTable(std::unique_ptr<Engine>& table) = 0;
};

// The real source: the current directory, through OpenTextFile,
// MakeLoadedEngine and OpenArticleTable.
ArticleStoreSource& CurrentDirectoryStore();

// The real source for the collection in `dir` (pelmora -C DIR); the current
// directory stays the program's own.
std::unique_ptr<ArticleStoreSource> MakeDirectoryStore(std::string dir);

// Makes the functions below use `source`; nullptr for the real one.
void InstallArticleStoreSource(ArticleStoreSource* source);

// Opens the pair and installs it as ArticleTable and ArticleText: the text
// file first, then the table, looked at before and after, and again should
// a swap have renamed another text file over torvdb.dat meanwhile (the text
// opened must be the one the table was checked against). Returns the text
// file's failure, with nothing installed. A table that fails to open is
// installed all the same, failing every operation with its status, and the
// status goes to `table_status` (start-up captures it).
base::Status OpenArticleStore(base::Status& table_status);

// At the start of a search, before it reads anything: when the collection
// looks different from the look taken when the pair was opened, or that look
// was not to be trusted, closes the pair and opens it again as
// OpenArticleStore does. Returns ok when nothing changed or the new pair
// opened; otherwise the new open's failure (the text file's, or the table's
// with the refusing engine installed), so that nothing reads the old pair
// any more. A pair that OpenArticleStore did not install (a test's own) is
// left as it is.
base::Status RefreshArticleStore();

// Closes and removes ArticleTable and ArticleText, and forgets the pair.
void CloseArticleStore();

}  // namespace store
