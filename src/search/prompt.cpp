#include "search/prompt.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "scan/keyword.h"
#include "scan/scan.h"
#include "search/export.h"
#include "search/title_search.h"
#include "store/article_store.h"
#include "store/engine.h"
#include "store/record.h"
#include "ui/browser.h"
#include "ui/console.h"
#include "ui/editor.h"
#include "ui/message.h"

namespace search {

bool EnterKeyword(std::string_view status) {
  ui::MoveCursor(ui::kStatusRow, 1);
  ui::SetColour(ui::kStatusLine);
  ui::WriteText(ui::FullWidth(status));
  ui::MoveCursor(ui::kPromptRow, 1);
  ui::SetColour(ui::kWorkArea);
  ui::WriteText("Enter text to search for: ");
  ui::SetColour(ui::kField);
  SearchKeyword = base::Trim(
      ui::EditField(SearchKeyword, static_cast<int16_t>(kMaxKeywordLength), ui::kKeywordText, ""));
  return !SearchKeyword.empty();
}

base::Status ReadCurrentCollection() {
  RETURN_IF_ERROR(store::RefreshArticleStore());
  if (store::ArticleTable == nullptr) {
    return base::Status(base::kFeatureUnavailable, "the article table is not open");
  }
  return base::Status::Ok();
}

void KeepHits(const HitList& hits) {
  const std::size_t kept = std::min<std::size_t>(hits.size(), store::kMaxHits);
  std::copy_n(hits.begin(), kept, store::Results.begin() + 1);
  if (kept > 0) store::CurrentRecord = hits[kept - 1];
  store::HitCount = static_cast<int16_t>(kept);
}

base::Status ListHits() {
  if (store::HitCount == 0) {
    ui::ShowMessage(kNoMatchMessage);
    return base::Status::Ok();
  }
  return ui::BrowseResults(store::HitCount,
                           [](ExportMode mode) { return ExportArticle(mode, SearchKeyword); });
}

}  // namespace search
