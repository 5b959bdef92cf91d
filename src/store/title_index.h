// The title index: every article's TITLE, upper-cased as the title search
// compares it, in the order of ProductIdx, kept beside the table in a named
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

// One chunk as a reader sees it, in place.
struct TitleChunk {
  uint64_t first_row = 0;  // rows of the chunks before it
  uint32_t rows = 0;
  const char* titles = nullptr;  // rows x kTitleWidth
  const char* nums = nullptr;    // rows x kNumWidth
  const char* runs = nullptr;
  std::vector<uint32_t> run_ends;  // the row after each run

  std::string_view Title(uint32_t row) const {
    return std::string_view(titles + std::size_t{row} * kTitleWidth, kTitleWidth);
  }
  std::string_view Num(uint32_t row) const {
    return std::string_view(nums + std::size_t{row} * kNumWidth, kNumWidth);
  }
  // PRODUCT, VER and OS of `row`.
  std::string_view Origin(uint32_t row) const;
};

// The index of a collection, read in place and checked at its open.
class TitleIndex {
 public:
  // Reads the index through `get`. `present` false (no failure) when the
  // collection has none, or one of a later format this reader does not
  // know. kCollectionDamaged when what is there does not hold together:
  // lengths, counts, a missing chunk, chunks out of order.
  static base::Status Open(const TitleIndexGet& get, TitleIndex& index, bool& present);

  uint64_t rows() const { return rows_; }
  const TextBinding& binding() const { return binding_; }
  const std::vector<TitleChunk>& chunks() const { return chunks_; }
  // The chunk holding row `row` (< rows()).
  std::size_t ChunkOf(uint64_t row) const;

 private:
  uint64_t rows_ = 0;
  TextBinding binding_;
  std::vector<TitleChunk> chunks_;
};

// Opens the title index of the open table `table` (Engine::GetNamed).
// `usable` false when there is none, or when it was written for another
// state of the table (a writer that does not know it changed the table
// since): the walk must serve then. Fails as TitleIndex::Open.
base::Status OpenTitleIndex(Engine& table, TitleIndex& index, bool& usable);

}  // namespace store
