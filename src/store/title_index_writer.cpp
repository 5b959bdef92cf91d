#include "store/title_index_writer.h"

#include <algorithm>
#include <map>

namespace store {

// Nothing is sorted here: records must arrive in ProductIdx order, or the first keys of the chunks
// are wrong. With two rows to a chunk and five records, the second and fourth calls write a chunk
// and Finish writes the fifth row.
base::Status TitleIndexBuilder::Add(const ArticleRecord& record) {
  rows_.push_back(RowOf(record));
  if (rows_.size() >= chunk_rows_) return PutChunk();
  return base::Status::Ok();
}

// Needs at least one row, since the first key is taken from the front; both callers see to that.
// The id is the number of chunks listed so far, and a chunk is listed only once its put has
// succeeded.
base::Status TitleIndexBuilder::PutChunk() {
  TitleIndexEntry entry;
  entry.id = static_cast<uint32_t>(head_.entries.size());
  entry.rows = static_cast<uint32_t>(rows_.size());
  entry.first_key = rows_.front().SortKey();
  RETURN_IF_ERROR(put_(TitleChunkKey(entry.id), EncodeTitleChunk(rows_)));
  head_.rows += entry.rows;
  head_.entries.push_back(std::move(entry));
  rows_.clear();
  return base::Status::Ok();
}

// To be called once, after the last Add. Without any records it still writes a head with an empty
// list, which makes an index of no rows rather than no index.
base::Status TitleIndexBuilder::Finish(const TextBinding& binding) {
  if (!rows_.empty()) RETURN_IF_ERROR(PutChunk());
  head_.binding = binding;
  head_.binding.present = true;
  return put_(kTitleHeadKey, EncodeTitleHead(head_));
}

namespace {

// The chunks a change rewrites, taken apart, by their place in the list.
using DirtyChunks = std::map<std::size_t, std::vector<TitleRow>>;

// The list names this chunk, so not finding it is damage and not an ordinary absence.
base::Status ChunkBytes(const TitleIndexGet& get, const TitleIndexEntry& entry,
                        std::string_view& bytes) {
  bool found = false;
  RETURN_IF_ERROR(get(TitleChunkKey(entry.id), bytes, found));
  if (!found) return TitleIndexDamaged("misses a chunk");
  return base::Status::Ok();
}

base::Status TakeApart(const TitleIndexGet& get, const TitleIndexHead& head, std::size_t at,
                       DirtyChunks& dirty) {
  // A chunk already opened is left as it is: decoding it again would bring back removed rows and
  // lose inserted ones. This also covers the entry InsertRows makes for an empty index, which has
  // no stored chunk to read.
  if (dirty.count(at) != 0) return base::Status::Ok();
  std::string_view bytes;
  RETURN_IF_ERROR(ChunkBytes(get, head.entries[at], bytes));
  std::vector<TitleRow> rows;
  RETURN_IF_ERROR(DecodeTitleRows(bytes, rows));
  if (rows.size() != head.entries[at].rows) {
    return TitleIndexDamaged("has a chunk of another size than listed");
  }
  dirty.emplace(at, std::move(rows));
  return base::Status::Ok();
}

// Takes out the rows of every removed number. Only the numbers are read
// from the chunks that keep all their rows.
base::Status RemoveRows(const TitleIndexGet& get, const TitleIndexHead& head,
                        const std::set<std::string>& removed, DirtyChunks& dirty) {
  if (removed.empty()) return base::Status::Ok();
  const auto is_removed = [&](std::string_view num) {
    return removed.count(std::string(num)) != 0;
  };
  // The list holds sort keys, not numbers, so a removed number could be in any chunk and each one
  // has to be looked at. The scan of a chunk stops at its first match, and only then are its rows
  // decoded in full.
  for (std::size_t at = 0; at < head.entries.size(); ++at) {
    std::string_view bytes;
    RETURN_IF_ERROR(ChunkBytes(get, head.entries[at], bytes));
    TitleChunkLayout layout;
    RETURN_IF_ERROR(DecodeTitleChunk(bytes, layout));
    bool touched = false;
    for (uint32_t r = 0; r < layout.rows && !touched; ++r) {
      touched = is_removed(std::string_view(layout.nums + std::size_t{r} * kNumWidth, kNumWidth));
    }
    if (!touched) continue;
    RETURN_IF_ERROR(TakeApart(get, head, at, dirty));
    std::vector<TitleRow>& rows = dirty[at];
    // Removes every row with such a number, not just the one that stopped the scan.
    std::erase_if(rows, [&](const TitleRow& row) { return is_removed(row.num); });
  }
  return base::Status::Ok();
}

// Puts each added record's row after every row whose sort key is not
// greater, as ProductIdx places it.
base::Status InsertRows(const TitleIndexGet& get, TitleIndexHead& head,
                        const std::vector<ArticleRecord>& added, DirtyChunks& dirty) {
  // Records are placed one by one in the order added, so those with equal keys keep that order.
  for (const ArticleRecord& record : added) {
    TitleRow row = RowOf(record);
    const std::string key = row.SortKey();
    // An empty list has no chunk to put the row in, so an entry with id 0 and an empty opened
    // chunk are made. WriteChunks fills in its real row count.
    if (head.entries.empty()) {
      head.entries.push_back(TitleIndexEntry{0, 0, key});
      dirty[0] = {};
    }
    // Finds the first chunk that starts after the key and steps back one. With first keys B, F and
    // K, key F goes to the second chunk; key A, before them all, goes to the first. The first keys
    // stay as they were read during the edit and still divide the chunks correctly.
    const auto after = std::upper_bound(
        head.entries.begin(), head.entries.end(), key,
        [](const std::string& k, const TitleIndexEntry& e) { return k < e.first_key; });
    const std::size_t at = after == head.entries.begin()
                               ? 0
                               : static_cast<std::size_t>(after - head.entries.begin()) - 1;
    RETURN_IF_ERROR(TakeApart(get, head, at, dirty));
    std::vector<TitleRow>& rows = dirty[at];
    const auto place =
        std::upper_bound(rows.begin(), rows.end(), key,
                         [](const std::string& k, const TitleRow& r) { return k < r.SortKey(); });
    rows.insert(place, std::move(row));
  }
  return base::Status::Ok();
}

// Writes the rewritten chunks (split where one grew past twice the size,
// gone where one emptied) and the new list.
base::Status WriteChunks(const TitleIndexPut& put, const TitleIndexDelete& erase,
                         TitleIndexHead& head, DirtyChunks& dirty, uint32_t chunk_rows) {
  // New ids start above the highest in the list, not at its length, because erased chunks leave
  // gaps: with ids 0 and 2 the next is 3, while the length would give 2 and overwrite a live
  // chunk.
  uint32_t next_id = 0;
  for (const TitleIndexEntry& entry : head.entries) next_id = std::max(next_id, entry.id + 1);
  std::vector<TitleIndexEntry> entries;
  for (std::size_t at = 0; at < head.entries.size(); ++at) {
    const auto found = dirty.find(at);
    // An untouched chunk keeps its entry, and its bytes are not written again.
    if (found == dirty.end()) {
      entries.push_back(head.entries[at]);
      continue;
    }
    std::vector<TitleRow>& rows = found->second;
    if (rows.empty()) {
      RETURN_IF_ERROR(erase(TitleChunkKey(head.entries[at].id)));
      continue;
    }
    // With chunk_rows at 3, six rows stay together and seven become three pieces of 3, 3 and 1.
    // Since `per` is never above chunk_rows, no piece comes out empty, which front() below needs.
    // chunk_rows must be at least 1, as it is a divisor.
    const std::size_t pieces =
        rows.size() > 2 * std::size_t{chunk_rows} ? (rows.size() + chunk_rows - 1) / chunk_rows : 1;
    const std::size_t per = (rows.size() + pieces - 1) / pieces;
    for (std::size_t p = 0; p < pieces; ++p) {
      const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(p * per);
      const auto end =
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), (p + 1) * per));
      const std::vector<TitleRow> piece(begin, end);
      // The first piece overwrites the old chunk under its id and the rest get new ids. The list,
      // not the ids, carries the order.
      TitleIndexEntry entry{p == 0 ? head.entries[at].id : next_id++,
                            static_cast<uint32_t>(piece.size()), piece.front().SortKey()};
      RETURN_IF_ERROR(put(TitleChunkKey(entry.id), EncodeTitleChunk(piece)));
      entries.push_back(std::move(entry));
    }
  }
  head.entries = std::move(entries);
  head.rows = 0;
  for (const TitleIndexEntry& entry : head.entries) head.rows += entry.rows;
  return base::Status::Ok();
}

}  // namespace

base::Status EditTitleIndex(const TitleIndexGet& get, const TitleIndexPut& put,
                            const TitleIndexDelete& erase, const TitleIndexChange& change,
                            const TextBinding& binding, uint32_t chunk_rows) {
  TitleIndexHead head;
  bool present = false;
  RETURN_IF_ERROR(ReadTitleHead(get, head, present));
  if (!present) {
    // An index of an older form (titles upper-cased) is not kept up to date
    // here: its head goes, so that no reader, of this form or the older,
    // takes an index that no longer agrees with the table.
    std::string_view stale;
    bool found = false;
    RETURN_IF_ERROR(get(kTitleHeadKey, stale, found));
    if (found) RETURN_IF_ERROR(erase(kTitleHeadKey));
    return base::Status::Ok();
  }
  DirtyChunks dirty;
  RETURN_IF_ERROR(RemoveRows(get, head, change.removed, dirty));
  RETURN_IF_ERROR(InsertRows(get, head, change.added, dirty));
  RETURN_IF_ERROR(WriteChunks(put, erase, head, dirty, chunk_rows));
  head.binding = binding;
  head.binding.present = true;
  return put(kTitleHeadKey, EncodeTitleHead(head));
}

// Binds the three functions to the title index database of `writer` and uses the default chunk
// size. They hold `writer` by reference and serve only during this call.
base::Status KeepTitleIndex(NamedWriter& writer, const TitleIndexChange& change,
                            const TextBinding& binding) {
  const TitleIndexGet get = [&](std::string_view key, std::string_view& value, bool& found) {
    return writer.GetNamed(kTitleIndexDatabase, key, value, found);
  };
  const TitleIndexPut put = [&](std::string_view key, std::string_view value) {
    return writer.PutNamed(kTitleIndexDatabase, key, value);
  };
  const TitleIndexDelete erase = [&](std::string_view key) {
    // Whether the key existed is not passed on; only the status counts.
    bool deleted = false;
    return writer.DeleteNamed(kTitleIndexDatabase, key, deleted);
  };
  return EditTitleIndex(get, put, erase, change, binding);
}

}  // namespace store
