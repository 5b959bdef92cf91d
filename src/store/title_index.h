// The title index: every article's TITLE (as stored, the matcher folding
// its case as the title search compares it) and where its record is, in
// the order of ProductIdx, kept beside the table in a named
// database of torvdb.mdb that readers which do not know it never open. The
// title search scans these rows instead of walking ProductIdx, which reads
// three times the bytes for the same titles.
//
// The format is in store/title_index_format.h; the writers that keep the
// index are in store/title_index_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/title_index_format.h"

namespace store {

// Gets the value of `key` in the index's database: `found` false when
// there is none. The value stays valid while the index is in use.
using TitleIndexGet =
    std::function<base::Status(std::string_view key, std::string_view& value, bool& found)>;

// Gets and decodes the index's head. `present` false (no failure) when the
// collection has none, or one of a format this reader does not know;
// kCollectionDamaged for a head that does not hold together.
base::Status ReadTitleHead(const TitleIndexGet& get, TitleIndexHead& head, bool& present);

// One chunk as a reader sees it, in place. Until it is opened
// (TitleIndex::OpenChunk) only what the head lists of it is there.
struct TitleChunk {
  uint64_t first_row = 0;  // rows of the chunks before it
  uint32_t rows = 0;
  uint32_t id = 0;
  std::string first_key;  // as the head lists it
  bool opened = false;
  std::string_view bytes;      // the whole chunk
  const char* text = nullptr;  // every row's title and its NUL
  uint32_t text_bytes = 0;
  const char* ends = nullptr;  // rows x u32: the offset of each row's NUL
  const char* nums = nullptr;  // rows x kNumWidth
  const char* runs = nullptr;
  uint32_t run_count = 0;

  // Where row `row`'s title starts in `text`, and where its NUL lies.
  uint32_t Start(uint32_t row) const { return row == 0 ? 0 : End(row - 1) + 1; }
  uint32_t End(uint32_t row) const { return GetU32(ends + std::size_t{row} * 4); }
  // The title of `row`; for a row whose ends a damaged file put out of
  // place, a text longer than any title, so it matches no record.
  std::string_view Title(uint32_t row) const;
  std::string_view Num(uint32_t row) const {
    return std::string_view(nums + std::size_t{row} * kNumWidth, kNumWidth);
  }
  // PRODUCT, VER and OS of `row`; for runs that a damaged file made miss
  // the row, a text longer than any, so it matches no record. The runs are
  // read at the first call: call it from one thread.
  std::string_view Origin(uint32_t row) const;

 private:
  mutable std::vector<uint32_t> run_ends_;  // the row after each run
};

// The index of a collection, read in place and checked as it is opened.
class TitleIndex {
 public:
  // Reads the index through `get`, every chunk opened. `present` false (no
  // failure) when the collection has none, or one of a later format this
  // reader does not know. kCollectionDamaged when what is there does not
  // hold together: lengths, counts, a missing chunk, chunks out of order.
  static base::Status Open(const TitleIndexGet& get, TitleIndex& index, bool& present);
  // As Open, but reads only the head: each chunk is got and checked at its
  // OpenChunk, so a search that stops early reads only the chunks it
  // reaches. `get` is kept for those.
  static base::Status OpenHead(const TitleIndexGet& get, TitleIndex& index, bool& present);
  // Gets, decodes and checks chunk `k` (as Open does), once: a chunk opened
  // before is left as it is. Not safe alongside readers of that chunk: open
  // it before handing it to another thread.
  base::Status OpenChunk(std::size_t k);
  // OpenChunk of every chunk, in order.
  base::Status OpenChunks();

  uint64_t rows() const { return rows_; }
  const TextBinding& binding() const { return binding_; }
  const std::vector<TitleChunk>& chunks() const { return chunks_; }
  // The chunk holding row `row` (< rows()).
  std::size_t ChunkOf(uint64_t row) const;

 private:
  uint64_t rows_ = 0;
  TextBinding binding_;
  std::vector<TitleChunk> chunks_;
  TitleIndexGet get_;
};

// Opens the title index of the open table `table` (Engine::GetNamed), its
// head only (TitleIndex::OpenHead): `table` must outlive `index`.
// `usable` false when there is none, or when it was written for another
// state of the table (a writer that does not know it changed the table
// since): the walk must serve then. Fails as TitleIndex::Open.
base::Status OpenTitleIndex(Engine& table, TitleIndex& index, bool& usable);

}  // namespace store
