#include "scan/title_index_scan.h"

#include <string>

#include "base/text.h"
#include "scan/matcher.h"
#include "scan/title_hit_feed.h"
#include "store/title_index_format.h"

namespace search {
namespace {

constexpr int kSearchedEvery = 10;

// Rows right before `row` with its sort key: the table orders such twins
// by when they were added, and so does NumIdx among the records of one
// number.
int64_t TwinsBefore(const store::TitleIndex& index, uint64_t row) {
  const auto& chunks = index.chunks();
  const store::TitleChunk& home = chunks[index.ChunkOf(row)];
  const auto r = static_cast<uint32_t>(row - home.first_row);
  int64_t twins = 0;
  for (uint64_t before = row; before > 0; ++twins) {
    --before;
    const store::TitleChunk& chunk = chunks[index.ChunkOf(before)];
    const auto b = static_cast<uint32_t>(before - chunk.first_row);
    if (chunk.Num(b) != home.Num(r) || chunk.Origin(b) != home.Origin(r)) break;
  }
  return twins;
}

}  // namespace

base::Status RecordOfRow(store::Engine& table, const store::TitleIndex& index, uint64_t row,
                         store::ArticleRecord& record) {
  const store::TitleChunk& chunk = index.chunks()[index.ChunkOf(row)];
  const auto r = static_cast<uint32_t>(row - chunk.first_row);
  const std::string_view num = chunk.Num(r);
  const std::string_view origin = chunk.Origin(r);
  int64_t twins = TwinsBefore(index, row);
  RETURN_IF_ERROR(table.SeekEqual(num));
  for (;;) {
    const base::Status read = table.Retrieve(store::Bytes(record));
    if (read.code() == base::kNoCurrentRecord) break;
    RETURN_IF_ERROR(read);
    if (store::Text(record.NUM) != num) break;
    const std::string key = store::SortKey(record);
    if (std::string_view(key).substr(0, store::kOriginWidth) == origin &&
        store::UpperTitle(record) == chunk.Title(r) && twins-- == 0) {
      return base::Status::Ok();
    }
    RETURN_IF_ERROR(table.MoveNext());
  }
  return store::TitleIndexDamaged("names an article the table does not hold (Q" + base::Trim(num) +
                                  ")");
}

base::Status ScanTitleIndex(store::Engine& table, const store::TitleIndex& index,
                            std::string_view keyword, const ScanLimit& limit,
                            const ScanProgress& progress, const TitleFeedOptions& feed_options,
                            HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  const Matcher matcher(keyword);
  bool on_numbers = false;
  const auto record_of = [&](uint64_t row, store::ArticleRecord& record) {
    if (!on_numbers) RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
    on_numbers = true;
    return RecordOfRow(table, index, row, record);
  };
  // The records read so far are the rows up to the hit; the counter comes
  // at every 10th of them, before that record's hit, as the walk gives it.
  int64_t reported = 0;
  const auto read_up_to = [&](int64_t records) {
    if (progress.searched) {
      for (int64_t n = reported + kSearchedEvery; n <= records; n += kSearchedEvery) {
        progress.searched(n);
      }
    }
    reported = records - records % kSearchedEvery;
    outcome.searched = records;
  };
  const base::Status scanned = [&] {
    TitleHitFeed feed(index, matcher, feed_options);
    for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
      read_up_to(static_cast<int64_t>(row) + 1);
      store::ArticleRecord record{};
      if (outcome.matched == limit.keep) {
        if (limit.past == ScanLimit::Past::kStop) RETURN_IF_ERROR(record_of(row, record));
        ++outcome.more;
        outcome.over_limit = true;
        if (limit.past == ScanLimit::Past::kStop) return base::Status::Ok();
        continue;
      }
      RETURN_IF_ERROR(record_of(row, record));
      hits.push_back(record);
      ++outcome.matched;
      if (progress.matched) progress.matched(outcome.matched);
    }
    read_up_to(static_cast<int64_t>(index.rows()));
    return base::Status::Ok();
  }();
  RETURN_IF_ERROR(scanned);
  if (on_numbers) RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  return base::Status::Ok();
}

}  // namespace search
