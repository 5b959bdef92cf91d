#include "search/content_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "search/matcher.h"
#include "search/prompt.h"
#include "search/title_search.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"
#include "ui/console.h"
#include "ui/message.h"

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
// START. The last record looked at is left in store::CurrentRecord; `found`
// says whether it holds the occurrence. An occurrence in bytes before the
// first body, in a gap after a body, or running across a body's end is held
// by none.
base::Status FindOwner(store::Engine& table, std::size_t at, std::size_t length, bool& found) {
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
    store::CurrentRecord = record;
    start = record.START;
    if (Holds(record, at, length)) {
      found = true;
      return base::Status::Ok();
    }
    RETURN_IF_ERROR(table.MovePrevious());
  }
}

bool Listed(const std::array<char, 6>& num, int matched) {
  for (int slot = 1; slot <= matched; ++slot) {
    if (store::Results[slot].NUM == num) return true;
  }
  return false;
}

}  // namespace

base::Status ScanContents(std::string_view keyword, const ScanProgress& progress,
                          ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  store::Engine* table = store::ArticleTable.get();
  if (table == nullptr) {
    return base::Status(base::kFeatureUnavailable, "the article table is not open");
  }
  if (store::ArticleText == nullptr) {
    return base::Status(base::kBadFileNameOrNumber, "the article text file is not open");
  }
  std::string_view text;
  RETURN_IF_ERROR(store::ArticleText->View(text));
  RETURN_IF_ERROR(table->SelectIndex(store::kStartIdx));
  RETURN_IF_ERROR(table->MoveFirst());
  bool no_articles = false;
  RETURN_IF_ERROR(table->EndOfTable(no_articles));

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
  // An empty table owns no byte: nothing to look for.
  std::size_t from = no_articles || length == 0 ? size : 0;
  while (from < size) {
    // Occurrences that start before slice_end; the window runs on by
    // length - 1 bytes so one that reaches past slice_end is whole in it.
    const std::size_t slice_end = std::min(size, (from / kProgressStep + 1) * kProgressStep);
    const std::string_view window = text.substr(0, std::min(size, slice_end + length - 1));
    while (from < slice_end) {
      const std::size_t at = matcher.Find(window, from);
      if (at == Matcher::npos) {
        from = slice_end;
        break;
      }
      from = at + 1;
      bool found = false;
      RETURN_IF_ERROR(FindOwner(*table, at, length, found));
      if (!found) continue;
      // The rest of this body cannot credit anything new.
      const int64_t body_end =
          static_cast<int64_t>(store::CurrentRecord.START) - 1 + store::CurrentRecord.LENGTH;
      from = static_cast<std::size_t>(std::min<int64_t>(body_end, static_cast<int64_t>(size)));
      if (Listed(store::CurrentRecord.NUM, outcome.matched)) continue;
      if (outcome.matched == store::kMaxHits) {
        outcome.over_limit = true;
        // The message stands beside how far the scan got, even in the
        // first block, where nothing was shown yet.
        report(at);
        break;
      }
      ++outcome.matched;
      store::Results[outcome.matched] = store::CurrentRecord;
      if (progress.matched) progress.matched(outcome.matched);
    }
    if (outcome.over_limit) break;
    report(from);
  }
  if (!outcome.over_limit) report(size);
  store::HitCount = static_cast<int16_t>(outcome.matched);
  return base::Status::Ok();
}

base::Status ContentSearch() {
  if (!EnterKeyword("Searching document contents")) return base::Status::Ok();

  ui::SetColour(ui::kWorkArea);
  ui::MoveCursor(ui::kFirstCounterRow, 1);
  ui::WriteLine("Percentage searched:");
  ui::MoveCursor(ui::kSecondCounterRow, 1);
  ui::WriteLine("    Records matched:");
  ui::SetColour(ui::kEmphasis.foreground);

  ScanProgress progress;
  progress.percent = [](int percent) {
    ui::MoveCursor(ui::kFirstCounterRow, 21);
    ui::WriteText(ui::FormatNumber(percent, false));
    ui::WriteLine("%");
  };
  progress.matched = [](int matched) {
    ui::MoveCursor(ui::kSecondCounterRow, 21);
    ui::WriteNumber(matched);
  };
  ScanOutcome outcome;
  RETURN_IF_ERROR(ScanContents(SearchKeyword, progress, outcome));
  if (outcome.over_limit) ui::ShowMessage(kOverLimitMessage);
  return ListHits();
}

}  // namespace search
