#include "search/title_search.h"

#include "scan/title_scan.h"
#include "search/prompt.h"
#include "store/engine.h"
#include "ui/console.h"
#include "ui/message.h"

namespace search {
namespace {

void WriteSearched(int64_t searched) {
  // Both labels are 17 characters long, so column 18 follows the colon directly.
  ui::MoveCursor(ui::kFirstCounterRow, 18);
  ui::WriteNumber(static_cast<int>(searched));
}

}  // namespace

base::Status TitleSearch(ProgramState& state) {
  if (!EnterKeyword(state, "Searching document titles")) return base::Status::Ok();

  ui::SetColour(ui::kWorkArea);
  ui::MoveCursor(ui::kFirstCounterRow, 1);
  ui::WriteLine("Records searched:");
  ui::WriteLine(" Records matched:");
  ui::SetColour(ui::kEmphasis.foreground);
  RETURN_IF_ERROR(ReadCurrentCollection());

  scan::ScanProgress progress;
  progress.searched = WriteSearched;
  progress.matched = [](int64_t matched) {
    ui::MoveCursor(ui::kSecondCounterRow, 18);
    ui::WriteNumber(static_cast<int>(matched));
  };
  scan::HitList hits;
  scan::ScanOutcome outcome;
  RETURN_IF_ERROR(scan::ScanTitles(*store::ArticleTable, state.SearchKeyword, scan::ScanLimit{},
                                   progress, hits, outcome));
  KeepHits(state, hits);
  if (outcome.over_limit) {
    WriteSearched(outcome.searched);
    ui::ShowMessage(scan::kOverLimitMessage);
  }
  WriteSearched(outcome.searched);
  return ListHits(state);
}

}  // namespace search
