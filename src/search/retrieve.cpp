#include "search/retrieve.h"

#include "scan/find_article.h"
#include "search/export.h"
#include "search/prompt.h"
#include "store/engine.h"
#include "ui/console.h"
#include "ui/editor.h"
#include "ui/message.h"

namespace search {

base::Status RetrieveByNumber(ProgramState& state) {
  ui::MoveCursor(ui::kPromptRow, 1);
  ui::SetColour(ui::kWorkArea);
  ui::WriteText("Enter Document number: ");
  ui::SetColour(ui::kField);
  ui::WriteText("Q");
  state.DocumentNumber = ui::EditField(state.DocumentNumber, 6, ui::kDigitsOnly, "");
  ui::SetColour(ui::kWorkArea);
  if (state.DocumentNumber.empty()) return base::Status::Ok();
  RETURN_IF_ERROR(ReadCurrentCollection());
  bool found = false;
  RETURN_IF_ERROR(
      scan::FindArticle(*store::ArticleTable, state.DocumentNumber, state.CurrentRecord, found));
  if (!found) {
    ui::ShowMessage("Document number Q" + state.DocumentNumber + " does not exist in the database");
    return base::Status::Ok();
  }
  return ExportArticle(state, ExportMode::kView);
}

}  // namespace search
