#include "scan/content_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>

#include "scan/matcher.h"
#include "scan/occurrence_feed.h"

namespace search {
namespace {

// The percentage moves on at least this often, so a long scan looks alive.
constexpr std::size_t kProgressStep = std::size_t{1} << 20;

bool Holds(const store::ArticleRecord& record, std::size_t at, std::size_t length) {
  const int64_t body_begin = static_cast<int64_t>(record.START) - 1;
  const int64_t body_end = body_begin + record.LENGTH;
  const int64_t hit_begin = static_cast<int64_t>(at);
  return hit_begin >= body_begin && hit_begin + static_cast<int64_t>(length) <= body_end;
}

// Finds the article whose body holds the `length` bytes at the 0-based
// offset `at`: the one with the greatest START not above it, or, as an empty
// body shares its START with the body after it, one of those with the same
// START. `found` says whether `owner` (the last record looked at) holds the
// occurrence. An occurrence in bytes before the first body, in a gap after a
// body, or running across a body's end is held by none.
base::Status FindOwner(store::Engine& table, std::size_t at, std::size_t length,
                       store::ArticleRecord& owner, bool& found) {
  found = false;
  const int64_t position = static_cast<int64_t>(at) + 1;
  const int32_t key = static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX));
  RETURN_IF_ERROR(table.SeekGreater(key));
  bool before_first = false;
  RETURN_IF_ERROR(table.BeforeFirst(before_first));
  if (!before_first) RETURN_IF_ERROR(table.MovePrevious());
  int32_t start = 0;
  for (bool first = true;; first = false) {
    RETURN_IF_ERROR(table.BeforeFirst(before_first));
    if (before_first) return base::Status::Ok();
    store::ArticleRecord record{};
    RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
    if (!first && record.START != start) return base::Status::Ok();
    owner = record;
    start = record.START;
    if (Holds(record, at, length)) {
      found = true;
      return base::Status::Ok();
    }
    RETURN_IF_ERROR(table.MovePrevious());
  }
}

// The duplicate check: NUM, all six bytes, as one number.
uint64_t NumKey(const std::array<char, 6>& num) {
  uint64_t key = 0;
  std::memcpy(&key, num.data(), num.size());
  return key;
}

}  // namespace

int ScanThreads(const char* wanted) {
  if (wanted != nullptr && *wanted != 0) {
    char* end = nullptr;
    const long threads = std::strtol(wanted, &end, 10);
    if (*end == 0 && threads >= 1)
      return static_cast<int>(std::min<long>(threads, kMaxScanThreads));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(cores), 1, kMaxScanThreads);
}

base::Status ScanContents(store::Engine& table, store::TextFile& text_file,
                          std::string_view keyword, const ContentScanOptions& options,
                          const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  std::string_view text;
  RETURN_IF_ERROR(text_file.View(text));
  RETURN_IF_ERROR(table.SelectIndex(store::kStartIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  bool no_articles = false;
  RETURN_IF_ERROR(table.EndOfTable(no_articles));

  const std::size_t size = text.size();
  int shown = -1;
  auto report = [&](std::size_t scanned) {
    const int percent =
        size == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(scanned) * 100 / size);
    if (percent == shown) return;
    shown = percent;
    if (progress.percent) progress.percent(percent);
  };

  const Matcher matcher(keyword);
  const std::size_t length = matcher.size();
  const ScanLimit& limit = options.limit;
  FeedOptions feed_options;
  feed_options.threads = options.threads;
  feed_options.slice_bytes = options.slice_bytes;
  OccurrenceFeed feed(text, matcher, feed_options);
  // Every article credited so far, kept or only counted.
  std::unordered_set<uint64_t> credited;
  bool stopped = false;
  // An empty table owns no byte: nothing to look for.
  std::size_t from = no_articles || length == 0 ? size : 0;
  while (from < size) {
    // Occurrences that start before step_end.
    const std::size_t step_end = std::min(size, (from / kProgressStep + 1) * kProgressStep);
    while (from < step_end) {
      const std::size_t at = feed.Next(from, step_end);
      if (at == OccurrenceFeed::npos) {
        from = step_end;
        break;
      }
      from = at + 1;
      store::ArticleRecord owner{};
      bool found = false;
      RETURN_IF_ERROR(FindOwner(table, at, length, owner, found));
      if (!found) continue;
      // The rest of this body cannot credit anything new.
      const int64_t body_end = static_cast<int64_t>(owner.START) - 1 + owner.LENGTH;
      from = static_cast<std::size_t>(std::min<int64_t>(body_end, static_cast<int64_t>(size)));
      if (!credited.insert(NumKey(owner.NUM)).second) continue;
      if (outcome.matched == limit.keep) {
        ++outcome.more;
        outcome.over_limit = true;
        if (limit.past == ScanLimit::Past::kCount) continue;
        // The message stands beside how far the scan got, even in the
        // first step, where nothing was shown yet.
        report(at);
        stopped = true;
        break;
      }
      RETURN_IF_ERROR(KeepHit(progress, owner, hits));
      ++outcome.matched;
      if (progress.matched) progress.matched(outcome.matched);
    }
    if (stopped) break;
    report(from);
  }
  if (!stopped) report(size);
  return base::Status::Ok();
}

}  // namespace search
