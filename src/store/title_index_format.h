// The bytes of the title index (store/title_index.h), shared by its reader
// and its writers. The rows are cut into chunks, so that a change rewrites
// the chunk it touches and not the whole index:
//   "head"        -> magic "TIX2" rows:u64 text_length:u64
//                    text_fingerprint:u64 chunks:u32 entry{chunks}
//   entry         := id:u32 rows:u32 first_key[126]
//   "c" id:u32be  -> rows:u32 runs:u32 text_bytes:u32 first_key[126] text
//                    end:u32{rows} NUM[6]{rows} run{runs}
//   text          := (title NUL){rows}
//   run           := count:u32 PRODUCT[40] VER[40] OS[40]
// Integers are little-endian unless marked. A row's title is its TITLE as
// stored without the blanks that fill it on the right, so the scan
// reads about the bytes a file of the titles holds; `end` is the offset of
// the NUL after it. No keyword holds a NUL, so no match runs from one
// title into the next. The entries list the chunks in
// row order; first_key is the sort key of the chunk's first row, and a
// row's sort key is its PRODUCT, VER, OS and NUM as stored, which is
// ProductIdx's order (equal keys keep insertion order). A run gives
// PRODUCT, VER and OS of `count` rows in a row, so a chunk holds each row's
// sort key without repeating what neighbours share. NUM leads a row back to
// its record through NumIdx. The chunk repeats its entry's first_key in
// its first bytes, so a reader sees a chunk out of its place without
// reading further into it than the titles. The text binding is the table's as the rows
// were written: a table changed since by a writer that does not know the
// index no longer matches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/engine.h"
#include "store/record.h"

namespace store {

// The named database of torvdb.mdb that holds the index.
inline constexpr std::string_view kTitleIndexDatabase = "title-index";
inline constexpr std::string_view kTitleHeadKey = "head";
// "TIX1" held the titles upper-cased: a reader takes such an index for
// none (the walk serves) until a build or compact writes it again.
inline constexpr std::string_view kTitleMagic = "TIX2";
inline constexpr std::size_t kTitleWidth = 75;
inline constexpr std::size_t kNumWidth = 6;
inline constexpr std::size_t kOriginWidth = 120;  // PRODUCT, VER and OS
inline constexpr std::size_t kSortKeyWidth = kOriginWidth + kNumWidth;
inline constexpr std::size_t kTitleChunkHeadWidth = 12 + kSortKeyWidth;
inline constexpr std::size_t kTitleRunWidth = 4 + kOriginWidth;
inline constexpr std::size_t kTitleEntryWidth = 8 + kSortKeyWidth;
inline constexpr std::size_t kTitleHeadWidth = 4 + 8 + 8 + 8 + 4;
// Rows a chunk is written with; a change lets one grow to twice this
// before it is split.
inline constexpr uint32_t kTitleChunkRows = 8192;

// The key of chunk `id`.
std::string TitleChunkKey(uint32_t id);

// The sort key of `record`: PRODUCT, VER, OS and NUM as stored.
std::string SortKey(const ArticleRecord& record);

// TITLE as stored, without the blanks that fill it on the right: a row's
// title. The scan's matcher folds case as the title search compares it, so
// the row serves a list of numbers and titles without the record.
std::string RowTitle(const ArticleRecord& record);

struct TitleIndexEntry {
  uint32_t id = 0;
  uint32_t rows = 0;
  std::string first_key;  // kSortKeyWidth bytes
};

struct TitleIndexHead {
  uint64_t rows = 0;
  TextBinding binding;  // present is always true here
  std::vector<TitleIndexEntry> entries;
};

std::string EncodeTitleHead(const TitleIndexHead& head);
// `known` false for another magic (a format this reader does not know);
// kCollectionDamaged for a head of the right magic that does not hold
// together (its length, its row count against the entries').
base::Status DecodeTitleHead(std::string_view bytes, TitleIndexHead& head, bool& known);

// One row of a chunk taken apart, for the writers.
struct TitleRow {
  std::string title;   // UpperTitle
  std::string num;     // kNumWidth
  std::string origin;  // kOriginWidth

  std::string SortKey() const { return origin + num; }
};

TitleRow RowOf(const ArticleRecord& record);

std::string EncodeTitleChunk(const std::vector<TitleRow>& rows);

// The parts of a chunk in place, read from its first bytes alone.
// kCollectionDamaged unless its length agrees with its counts.
struct TitleChunkLayout {
  uint32_t rows = 0;
  uint32_t runs = 0;
  uint32_t text_bytes = 0;
  std::string_view first_key;
  const char* text = nullptr;
  const char* ends = nullptr;
  const char* nums = nullptr;
  const char* run_bytes = nullptr;
};
base::Status DecodeTitleChunk(std::string_view bytes, TitleChunkLayout& layout);
// kCollectionDamaged unless the runs of `layout` cover its rows, none empty.
base::Status CheckTitleRuns(const TitleChunkLayout& layout);

// A chunk taken apart into rows; kCollectionDamaged also for rows whose
// ends do not lie in order inside the text, or a title longer than TITLE.

base::Status DecodeTitleRows(std::string_view bytes, std::vector<TitleRow>& rows);

// "Collection damaged", naming the index and what is wrong with it.
base::Status TitleIndexDamaged(std::string_view what);

// `v` little-endian at the end of `out`, and the four bytes at `p` read
// back.
void PutU32(uint32_t v, std::string& out);
uint32_t GetU32(const char* p);
uint64_t GetU64(const char* p);

}  // namespace store
