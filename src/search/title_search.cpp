#include "search/title_search.h"

#include "search/matcher.h"
#include "search/prompt.h"
#include "store/engine.h"
#include "store/record.h"
#include "ui/console.h"
#include "ui/message.h"

namespace search {
namespace {

constexpr int kSearchedEvery = 10;

base::Status NoTable() {
  return base::Status(base::kFeatureUnavailable, "the article table is not open");
}

void WriteSearched(int64_t searched) {
  ui::MoveCursor(ui::kFirstCounterRow, 18);
  ui::WriteNumber(static_cast<int>(searched));
}

}  // namespace

// The titles are tested where the table holds them, and only a matching
// record is retrieved: copying every record first would make each test wait
// on the copy just made. store::CurrentRecord so ends on the last match kept
// rather than the last record read; no one reads it before the browser sets
// it from store::Results.
base::Status ScanTitles(std::string_view keyword, const ScanProgress& progress,
                        ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  store::Engine* table = store::ArticleTable.get();
  if (table == nullptr) return NoTable();
  const Matcher matcher(keyword);
  int title_column = 0;
  RETURN_IF_ERROR(table->BindColumn("TITLE", title_column));
  RETURN_IF_ERROR(table->SelectIndex(store::kProductIdx));
  RETURN_IF_ERROR(table->MoveFirst());
  for (;;) {
    // Each move lands on a record or past the last, so only a peek that
    // finds no record needs to ask which.
    std::string_view title;
    const base::Status peeked = table->PeekColumn(title_column, title);
    if (!peeked.ok()) {
      bool at_end = false;
      RETURN_IF_ERROR(table->EndOfTable(at_end));
      if (at_end) break;
      return peeked;
    }
    ++outcome.searched;
    if (outcome.searched % kSearchedEvery == 0 && progress.searched) {
      progress.searched(outcome.searched);
    }
    if (matcher.Contains(title)) {
      if (outcome.matched == store::kMaxHits) {
        outcome.over_limit = true;
        break;
      }
      RETURN_IF_ERROR(table->Retrieve(store::Bytes(store::CurrentRecord)));
      ++outcome.matched;
      store::Results[outcome.matched] = store::CurrentRecord;
      if (progress.matched) progress.matched(outcome.matched);
    }
    RETURN_IF_ERROR(table->MoveNext());
  }
  store::HitCount = static_cast<int16_t>(outcome.matched);
  return base::Status::Ok();
}

base::Status TitleSearch() {
  if (!EnterKeyword("Searching document titles")) return base::Status::Ok();

  ui::SetColour(ui::kWorkArea);
  ui::MoveCursor(ui::kFirstCounterRow, 1);
  ui::WriteLine("Records searched:");
  ui::WriteLine(" Records matched:");
  ui::SetColour(ui::kEmphasis.foreground);

  ScanProgress progress;
  progress.searched = WriteSearched;
  progress.matched = [](int matched) {
    ui::MoveCursor(ui::kSecondCounterRow, 18);
    ui::WriteNumber(matched);
  };
  ScanOutcome outcome;
  RETURN_IF_ERROR(ScanTitles(SearchKeyword, progress, outcome));
  if (outcome.over_limit) {
    WriteSearched(outcome.searched);
    ui::ShowMessage(kOverLimitMessage);
  }
  WriteSearched(outcome.searched);
  return ListHits();
}

}  // namespace search
