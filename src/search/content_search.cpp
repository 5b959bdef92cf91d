#include "search/content_search.h"

#include "scan/content_scan.h"
#include "search/prompt.h"
#include "store/engine.h"
#include "store/text_file.h"
#include "ui/console.h"
#include "ui/message.h"

namespace search {

base::Status ContentSearch(ProgramState& state, int threads) {
  if (!EnterKeyword(state, "Searching document contents")) return base::Status::Ok();

  ui::SetColour(ui::kWorkArea);
  ui::MoveCursor(ui::kFirstCounterRow, 1);
  ui::WriteLine("Percentage searched:");
  ui::MoveCursor(ui::kSecondCounterRow, 1);
  ui::WriteLine("    Records matched:");
  ui::SetColour(ui::kEmphasis.foreground);
  RETURN_IF_ERROR(ReadCurrentCollection());
  if (store::ArticleText == nullptr) {
    return base::Status(base::kBadFileNameOrNumber, "the article text file is not open");
  }

  scan::ScanProgress progress;
  progress.percent = [](int percent) {
    ui::MoveCursor(ui::kFirstCounterRow, 21);
    ui::WriteText(ui::FormatNumber(percent, false));
    ui::WriteLine("%");
  };
  progress.matched = [](int64_t matched) {
    ui::MoveCursor(ui::kSecondCounterRow, 21);
    ui::WriteNumber(static_cast<int>(matched));
  };
  scan::HitList hits;
  scan::ScanOutcome outcome;
  scan::ContentScanOptions options;
  options.threads = threads;
  RETURN_IF_ERROR(scan::ScanContents(*store::ArticleTable, *store::ArticleText, state.SearchKeyword,
                                     options, progress, hits, outcome));
  KeepHits(state, hits);
  if (outcome.over_limit) ui::ShowMessage(scan::kOverLimitMessage);
  return ListHits(state);
}

}  // namespace search
