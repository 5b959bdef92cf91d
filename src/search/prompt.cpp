#include "search/prompt.h"

#include <algorithm>
#include <string>
#include <vector>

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

bool EnterKeyword(ProgramState& state, std::string_view status) {
  ui::MoveCursor(ui::kStatusRow, 1);
  ui::SetColour(ui::kStatusLine);
  ui::WriteText(ui::FullWidth(status));
  ui::MoveCursor(ui::kPromptRow, 1);
  ui::SetColour(ui::kWorkArea);
  ui::WriteText("Enter text to search for: ");
  ui::SetColour(ui::kField);
  state.SearchKeyword = base::Trim(ui::EditField(
      state.SearchKeyword, static_cast<int16_t>(scan::kMaxKeywordLength), ui::kKeywordText, ""));
  return !state.SearchKeyword.empty();
}

base::Status ReadCurrentCollection() {
  RETURN_IF_ERROR(store::RefreshArticleStore());
  // Tested after the refresh, which may open the table anew; callers dereference ArticleTable once
  // this returns Ok.
  if (store::ArticleTable == nullptr) {
    return base::Status(base::kFeatureUnavailable, "the article table is not open");
  }
  return base::Status::Ok();
}

void KeepHits(ProgramState& state, const scan::HitList& hits) {
  const std::size_t kept = std::min<std::size_t>(hits.size(), store::kMaxHits);
  std::copy_n(hits.begin(), kept, state.Results.begin() + 1);
  if (kept > 0) state.CurrentRecord = hits[kept - 1];
  state.HitCount = static_cast<int16_t>(kept);
}

namespace {

// The list's entry for `hit`: its fields as stored.
ui::ResultEntry EntryOf(const store::ArticleRecord& hit) {
  return {std::string(store::Text(hit.NUM)), std::string(store::Text(hit.TITLE)),
          std::string(store::Text(hit.PRODUCT)), std::string(store::Text(hit.VER)),
          std::string(store::Text(hit.OS))};
}

}  // namespace

base::Status ListHits(ProgramState& state) {
  if (state.HitCount == 0) {
    ui::ShowMessage(scan::kNoMatchMessage);
    return base::Status::Ok();
  }
  std::vector<ui::ResultEntry> entries;
  entries.reserve(static_cast<std::size_t>(state.HitCount));
  for (int slot = 1; slot <= state.HitCount; ++slot)
    entries.push_back(EntryOf(state.Results[slot]));
  return ui::BrowseResults(entries, [&state](ExportMode mode, int hit) {
    state.CurrentRecord = state.Results[static_cast<std::size_t>(hit)];
    return ExportArticle(state, mode, state.SearchKeyword);
  });
}

}  // namespace search
