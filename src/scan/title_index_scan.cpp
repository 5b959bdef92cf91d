#include "scan/title_index_scan.h"

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "scan/matcher.h"
#include "scan/title_hit_feed.h"
#include "store/title_index_format.h"

namespace scan {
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

namespace {

// A step of the walk costs about this fraction of a lookup through NumIdx
// (two pages met at random): the records of hits close together are read
// by walking ProductIdx to them, those of hits far apart by looking each up
// (measured at 1,000,000 articles: a walk to an early 201st hit beats 201
// lookups up to about 400 steps a hit).
constexpr uint64_t kStepsPerLookup = 400;

// Whether `record` is the one of row `row`, as the row describes it.
bool RowIs(const store::TitleIndex& index, uint64_t row, const store::ArticleRecord& record) {
  const store::TitleChunk& chunk = index.chunks()[index.ChunkOf(row)];
  const auto r = static_cast<uint32_t>(row - chunk.first_row);
  const std::string key = store::SortKey(record);
  return std::string_view(key).substr(0, store::kOriginWidth) == chunk.Origin(r) &&
         store::Text(record.NUM) == chunk.Num(r) && store::UpperTitle(record) == chunk.Title(r);
}

// Reads the records of `rows` (ascending) in order, handing each to
// `visit`: along ProductIdx when they lie close together, else through
// NumIdx. Leaves the table on ProductIdx.
base::Status ReadRows(store::Engine& table, const store::TitleIndex& index,
                      const std::vector<uint64_t>& rows,
                      const std::function<base::Status(const store::ArticleRecord&)>& visit) {
  if (rows.empty()) return base::Status::Ok();
  store::ArticleRecord record{};
  if (rows.back() / kStepsPerLookup > rows.size()) {
    RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
    for (const uint64_t row : rows) {
      RETURN_IF_ERROR(RecordOfRow(table, index, row, record));
      RETURN_IF_ERROR(visit(record));
    }
    return table.SelectIndex(store::kProductIdx);
  }
  int column = 0;
  RETURN_IF_ERROR(table.BindColumn("TITLE", column));
  RETURN_IF_ERROR(table.MoveFirst());
  const store::ColumnTest none{[](void*, const char*, size_t) { return 0; }, nullptr};
  uint64_t at = 0;
  for (const uint64_t row : rows) {
    if (row > at) {
      uint64_t moved = 0;
      bool found = false;
      RETURN_IF_ERROR(table.FindWhere(column, none, row - at, moved, found));
      at += moved;
    }
    bool past_end = false;
    RETURN_IF_ERROR(table.EndOfTable(past_end));
    if (at != row || past_end) return store::TitleIndexDamaged("has more rows than the table");
    RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
    if (!RowIs(index, row, record)) {
      return store::TitleIndexDamaged("has a row that is not the record ProductIdx has there");
    }
    RETURN_IF_ERROR(visit(record));
  }
  return base::Status::Ok();
}

}  // namespace

// The hits are found first (the rows of those whose records are wanted,
// and a count of the rest), then their records read the cheaper way, then
// everything reported in the order a walk would report it.
base::Status ScanTitleIndex(store::Engine& table, store::TitleIndex& index,
                            std::string_view keyword, const ScanLimit& limit,
                            const ScanProgress& progress, const TitleFeedOptions& feed_options,
                            HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  const bool stop = limit.past == ScanLimit::Past::kStop;
  // The kept hits and, where the scan stops at it, the first one past them.
  const uint64_t wanted = limit.keep == ScanLimit::kNone
                              ? UINT64_MAX
                              : static_cast<uint64_t>(limit.keep) + (stop ? 1 : 0);
  std::vector<uint64_t> rows;
  int64_t counted = 0;  // hits past the kept ones, when the scan counts them
  {
    const Matcher matcher(keyword);
    TitleHitFeed feed(index, matcher, feed_options);
    for (uint64_t row = feed.Next(); row != TitleHitFeed::kEnd; row = feed.Next()) {
      if (rows.size() < wanted) {
        rows.push_back(row);
        if (stop && rows.size() == wanted) break;
      } else {
        ++counted;
      }
    }
    // Next ended or the scan stopped at the hit past the kept ones: a
    // chunk that failed to open before either is damage the scan met.
    if (!(stop && rows.size() == wanted)) RETURN_IF_ERROR(feed.status());
  }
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
  std::size_t next = 0;
  const auto report = [&](const store::ArticleRecord& record) {
    read_up_to(static_cast<int64_t>(rows[next++]) + 1);
    if (outcome.matched == limit.keep) {  // the first past the kept ones: the scan stops
      ++outcome.more;
      outcome.over_limit = true;
      return base::Status::Ok();
    }
    RETURN_IF_ERROR(KeepHit(progress, record, hits));
    ++outcome.matched;
    if (progress.matched) progress.matched(outcome.matched);
    return base::Status::Ok();
  };
  RETURN_IF_ERROR(ReadRows(table, index, rows, report));
  if (outcome.over_limit) return base::Status::Ok();
  outcome.more = counted;
  outcome.over_limit = counted > 0;
  read_up_to(static_cast<int64_t>(index.rows()));
  return base::Status::Ok();
}

}  // namespace scan
