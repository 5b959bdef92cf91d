#include "scan/title_query.h"

#include <algorithm>
#include <limits>

#include "scan/matcher.h"
#include "scan/word_bounds.h"

namespace scan {
namespace {

// What the engine's walk calls for each title: it must return, never
// throw, and keeps what the ranking needs as it goes.
struct TitleTest {
  const TitleQuery* query = nullptr;
  std::vector<Matcher> keywords;
  std::vector<Matcher> none;
  std::vector<uint32_t> counts;
  int64_t titles = 0;
  int64_t title_bytes = 0;

  bool Accepts(std::string_view title) {
    const bool whole = query->whole_words;
    const auto last = title.find_last_not_of(' ');
    title = last == std::string_view::npos ? std::string_view() : title.substr(0, last + 1);
    bool all = true;
    bool some = false;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      if (query->rank != nullptr) {
        counts[i] = CountWords(keywords[i], title, whole);
      } else {
        // Without a ranking the first answer that settles it will do.
        if (query->any ? some : !all) break;
        counts[i] = FindWord(keywords[i], title, whole).found() ? 1 : 0;
      }
      all = all && counts[i] > 0;
      some = some || counts[i] > 0;
    }
    if (query->rank != nullptr) {
      ++titles;
      title_bytes += static_cast<int64_t>(title.size());
      for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (counts[i] > 0) ++query->rank->holding[i];
      }
    }
    if (!(query->any ? some : all)) return false;
    return std::none_of(none.begin(), none.end(),
                        [&](const Matcher& m) { return FindWord(m, title, whole).found(); });
  }
};

}  // namespace

base::Status ScanTitlesWhere(store::Engine& table, const TitleQuery& query, const ScanLimit& limit,
                             const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  TitleTest test;
  test.query = &query;
  for (const std::string& keyword : query.keywords) test.keywords.emplace_back(keyword);
  for (const std::string& keyword : query.none) test.none.emplace_back(keyword);
  test.counts.assign(test.keywords.size(), 0);
  if (query.rank != nullptr) query.rank->holding.assign(test.keywords.size(), 0);
  const store::ColumnTest column_test{
      [](void* context, const char* text, size_t length) -> int {
        return static_cast<TitleTest*>(context)->Accepts(std::string_view(text, length));
      },
      &test};
  int title_column = 0;
  RETURN_IF_ERROR(table.BindColumn("TITLE", title_column));
  RETURN_IF_ERROR(table.SelectIndex(store::kProductIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  bool stopped = false;
  while (!stopped) {
    uint64_t moved = 0;
    bool found = false;
    const base::Status walked = table.FindWhere(title_column, column_test,
                                                std::numeric_limits<uint64_t>::max(), moved, found);
    outcome.searched += static_cast<int64_t>(moved);
    RETURN_IF_ERROR(walked);
    if (!found) break;
    store::ArticleRecord record{};
    RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
    if (query.filter == nullptr || query.filter->Accepts(record)) {
      if (outcome.matched == limit.keep) {
        ++outcome.more;
        outcome.over_limit = true;
        stopped = limit.past == ScanLimit::Past::kStop;
      } else {
        if (query.counted) query.counted(record, test.counts);
        RETURN_IF_ERROR(KeepHit(progress, record, hits));
        ++outcome.matched;
        if (progress.matched) progress.matched(outcome.matched);
      }
    }
    RETURN_IF_ERROR(table.MoveNext());
  }
  if (query.rank != nullptr) {
    query.rank->articles = test.titles;
    query.rank->average_length =
        test.titles == 0 ? 0
                         : static_cast<double>(test.title_bytes) / static_cast<double>(test.titles);
  }
  return base::Status::Ok();
}

}  // namespace scan
