/*
 * Opens the title index in two stages and answers questions about its rows straight from the
 * stored bytes. OpenHead turns the head into a list of chunks with their first rows; OpenChunk
 * then gets one chunk, checks it against that list and points the chunk's fields into its bytes.
 * Title, Num and Origin work only on a chunk that has been opened. Titles and origins are views,
 * not copies, so the memory behind `get` has to last as long as they are used. OpenTitleIndex ties
 * this to a table and compares text bindings to decide whether the index may serve.
 */
#include "store/title_index.h"

#include <algorithm>
#include <cstring>

namespace store {

namespace {

// What a row out of place reads as: longer than any title or origin.
constexpr char kOutOfPlace[kOriginWidth + 1] = {};

}  // namespace

// Looks the row up among the running totals of the run counts. Runs of 3 and 2 rows give the ends
// 3 and 5: row 2 falls in run 0, row 3 in run 1, and row 5 is past both, so it gets the
// out-of-place text of 121 bytes.
std::string_view TitleChunk::Origin(uint32_t row) const {
  if (run_ends_.empty()) {
    uint32_t end = 0;
    for (uint32_t r = 0; r < run_count; ++r) {
      end += GetU32(runs + std::size_t{r} * kTitleRunWidth);
      run_ends_.push_back(end);
    }
  }
  const auto run = std::upper_bound(run_ends_.begin(), run_ends_.end(), row) - run_ends_.begin();
  if (static_cast<std::size_t>(run) >= run_ends_.size()) {
    return std::string_view(kOutOfPlace, sizeof kOutOfPlace);
  }
  // The first 4 bytes of a run are its count.
  return std::string_view(runs + static_cast<std::size_t>(run) * kTitleRunWidth + 4, kOriginWidth);
}

std::string_view TitleChunk::Title(uint32_t row) const {
  const uint32_t start = Start(row);
  const uint32_t end = End(row);
  // `end < start` is tested first because the unsigned difference would wrap. The NUL at `end`
  // must lie inside the text too, hence `>=`.
  if (end < start || end - start > kTitleWidth || end >= text_bytes) {
    return std::string_view(kOutOfPlace, sizeof kOutOfPlace);
  }
  return std::string_view(text + start, end - start);
}

base::Status TitleIndex::Open(const TitleIndexGet& get, TitleIndex& index, bool& present) {
  RETURN_IF_ERROR(OpenHead(get, index, present));
  const base::Status opened = index.OpenChunks();
  // OpenHead has already set `present`, so a chunk that fails has to take it back.
  if (!opened.ok()) present = false;
  return opened;
}

// Stops at the first failure; chunks opened before it stay open, and a later call passes over
// them.
base::Status TitleIndex::OpenChunks() {
  for (std::size_t k = 0; k < chunks_.size(); ++k) RETURN_IF_ERROR(OpenChunk(k));
  return base::Status::Ok();
}

base::Status ReadTitleHead(const TitleIndexGet& get, TitleIndexHead& head, bool& present) {
  present = false;
  std::string_view bytes;
  bool found = false;
  RETURN_IF_ERROR(get(kTitleHeadKey, bytes, found));
  if (!found) return base::Status::Ok();
  const base::Status decoded = DecodeTitleHead(bytes, head, present);
  // The decoder reports a known magic before it checks the rest, so a damaged head would otherwise
  // count as present.
  if (!decoded.ok()) present = false;
  return decoded;
}

base::Status TitleIndex::OpenHead(const TitleIndexGet& get, TitleIndex& index, bool& present) {
  index = TitleIndex{};
  TitleIndexHead head;
  RETURN_IF_ERROR(ReadTitleHead(get, head, present));
  if (!present) return base::Status::Ok();
  index.rows_ = head.rows;
  index.binding_ = head.binding;
  index.get_ = get;
  index.chunks_.reserve(head.entries.size());
  // Running sum of the rows: chunks of 3, 2 and 4 rows start at rows 0, 3 and 5.
  uint64_t first_row = 0;
  for (TitleIndexEntry& entry : head.entries) {
    TitleChunk chunk;
    chunk.first_row = first_row;
    chunk.rows = entry.rows;
    chunk.id = entry.id;
    chunk.first_key = std::move(entry.first_key);
    first_row += chunk.rows;
    index.chunks_.push_back(std::move(chunk));
  }
  present = true;
  return base::Status::Ok();
}

base::Status TitleIndex::OpenChunk(std::size_t k) {
  TitleChunk& chunk = chunks_[k];
  if (chunk.opened) return base::Status::Ok();
  std::string_view bytes;
  bool found = false;
  RETURN_IF_ERROR(get_(TitleChunkKey(chunk.id), bytes, found));
  if (!found) return TitleIndexDamaged("misses a chunk");
  TitleChunkLayout layout;
  RETURN_IF_ERROR(DecodeTitleChunk(bytes, layout));
  if (layout.rows != chunk.rows)
    return TitleIndexDamaged("has a chunk of another size than listed");
  // The scan cuts a chunk's text into pieces by what its rows can hold.
  if (layout.text_bytes > uint64_t{layout.rows} * (kTitleWidth + 1)) {
    return TitleIndexDamaged("has a chunk of more text than its rows hold");
  }
  // A chunk swapped with another, or a list that points elsewhere, shows
  // here; what lies further in is checked as it is read.
  if (layout.first_key != chunk.first_key) {
    return TitleIndexDamaged("has a chunk that is not where its list puts it");
  }
  // The fields are set only after every check has passed, so a chunk that fails stays unopened.
  chunk.bytes = bytes;
  chunk.text = layout.text;
  chunk.text_bytes = layout.text_bytes;
  chunk.ends = layout.ends;
  chunk.nums = layout.nums;
  chunk.runs = layout.run_bytes;
  chunk.run_count = layout.runs;
  chunk.opened = true;
  return base::Status::Ok();
}

// Finds the first chunk that starts after `row` and steps back one. With chunks starting at 0, 3
// and 5, row 4 stops at index 2 and gives chunk 1. The first chunk starts at row 0, so the step
// back is sound whenever there is a chunk at all.
std::size_t TitleIndex::ChunkOf(uint64_t row) const {
  const auto after =
      std::upper_bound(chunks_.begin(), chunks_.end(), row,
                       [](uint64_t r, const TitleChunk& c) { return r < c.first_row; });
  return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

base::Status OpenTitleIndex(Engine& table, TitleIndex& index, bool& usable) {
  usable = false;
  // The index keeps a copy of this function for later OpenChunk calls, and the copy still refers
  // to `table`.
  const TitleIndexGet get = [&](std::string_view key, std::string_view& value, bool& found) {
    return table.GetNamed(kTitleIndexDatabase, key, value, found);
  };
  bool present = false;
  RETURN_IF_ERROR(TitleIndex::OpenHead(get, index, present));
  if (!present) return base::Status::Ok();
  TextBinding binding;
  RETURN_IF_ERROR(table.GetTextBinding(binding));
  // Length and fingerprint must both agree. On a mismatch the call still returns Ok and `index`
  // stays filled, so callers have to go by `usable`.
  usable = binding.present && binding.length == index.binding().length &&
           binding.fingerprint == index.binding().fingerprint;
  return base::Status::Ok();
}

}  // namespace store
