// Keeping the title index (store/title_index.h) in step with its table:
// written whole from a walk of ProductIdx when a collection is built, and
// changed chunk by chunk when articles are added or removed in place. Both
// write through the functions they are given, inside the transaction that
// changes the table, so readers see the index and the table alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/title_index.h"
#include "store/title_index_format.h"

namespace store {

using TitleIndexPut = std::function<base::Status(std::string_view key, std::string_view value)>;
using TitleIndexDelete = std::function<base::Status(std::string_view key)>;

// Writes a new index from the records in ProductIdx order, a chunk at a
// time: it holds one chunk, never the whole index.
class TitleIndexBuilder {
 public:
  explicit TitleIndexBuilder(TitleIndexPut put, uint32_t chunk_rows = kTitleChunkRows)
      : put_(std::move(put)), chunk_rows_(chunk_rows) {}

  // The next record along ProductIdx.
  base::Status Add(const ArticleRecord& record);
  // Writes the last chunk and the head, naming the text `binding`.
  base::Status Finish(const TextBinding& binding);

 private:
  base::Status PutChunk();

  TitleIndexPut put_;
  uint32_t chunk_rows_;
  std::vector<TitleRow> rows_;
  TitleIndexHead head_;
};

// A change to a collection as the index sees it: the numbers removed from
// the table (every article of such a NUM as it stood before the change)
// and the records added after that.
struct TitleIndexChange {
  std::set<std::string> removed;     // NUM as stored
  std::vector<ArticleRecord> added;  // in the order added
};

// Applies `change` to the index read through `get` and writes the chunks
// it touched, and the head with `binding`, through `put` and `erase`. A
// collection without an index is left without one; the head of an index of
// the older form (which no reader of this one takes) is removed.
// kCollectionDamaged for
// an index that does not hold together; `chunk_rows` as for the builder.
base::Status EditTitleIndex(const TitleIndexGet& get, const TitleIndexPut& put,
                            const TitleIndexDelete& erase, const TitleIndexChange& change,
                            const TextBinding& binding, uint32_t chunk_rows = kTitleChunkRows);

// EditTitleIndex through the named databases of a change's transaction.
base::Status KeepTitleIndex(NamedWriter& writer, const TitleIndexChange& change,
                            const TextBinding& binding);

// Writes the index of the committed database file `database` (a build's,
// not yet in place): reads its ProductIdx with the engine from
// `library_path` (empty: the usual one), spools the chunks to an unnamed
// temporary file beside it (through `files`) and puts them with one writer,
// so the memory it holds does not grow with the collection. Fails with the
// engine's or the file system's error.
base::Status WriteTitleIndex(const std::string& database, const std::string& library_path,
                             platform::FileSystem& files, uint32_t chunk_rows = kTitleChunkRows);

// The index of a new table written from the rows of another whose
// ProductIdx lies in the same order: a compact keeps every field of every
// record but START and LENGTH, which no row holds, and NUM, unique, ends
// ProductIdx's key, so the old table's ProductIdx is the new one's order.
// Spool walks the old table while the new one is being written (the
// chunks go to an unnamed temporary file, so the memory held does not grow
// with the collection); Write puts them, and the head naming the new
// table's text, inside the new table's transaction. The same bytes as
// WriteTitleIndex makes from the new table.
class TitleIndexSpool {
 public:
  explicit TitleIndexSpool(uint32_t chunk_rows = kTitleChunkRows);
  ~TitleIndexSpool();
  TitleIndexSpool(const TitleIndexSpool&) = delete;
  TitleIndexSpool& operator=(const TitleIndexSpool&) = delete;

  // Walks ProductIdx of the collection in `dir` on an open of its own (so
  // a thread of its own may do it), spooling beside it through `files`.
  base::Status Spool(const std::string& dir, platform::FileSystem& files);
  // Puts what Spool read through `named`, then the head with `binding`.
  base::Status Write(NamedWriter& named, const TextBinding& binding);

 private:
  TitleIndexBuilder builder_;
  std::unique_ptr<platform::File> spool_;
  int64_t spooled_ = 0;
  NamedWriter* named_ = nullptr;  // set by Write: puts go there, not to the spool
};

}  // namespace store
