#include "search/retrieve.h"

#include "search/export.h"
#include "store/engine.h"
#include "store/record.h"
#include "ui/console.h"
#include "ui/editor.h"
#include "ui/message.h"

namespace search {

base::Status FindArticle(std::string_view digits, bool& found) {
  found = false;
  store::Engine* table = store::ArticleTable.get();
  if (table == nullptr) {
    return base::Status(base::kFeatureUnavailable, "the article table is not open");
  }
  RETURN_IF_ERROR(table->SelectIndex(store::kNumIdx));
  // A miss shows up as a failing retrieve below.
  RETURN_IF_ERROR(table->SeekEqual(store::NumKey(digits)));
  // One of the program's two captured errors: whatever the retrieve fails
  // with (85 after a miss), the article counts as not there.
  const base::Status retrieved = table->Retrieve(store::Bytes(store::CurrentRecord));
  found = retrieved.ok();
  return base::Status::Ok();
}

base::Status RetrieveByNumber() {
  ui::MoveCursor(4, 1);
  ui::SetColour(16, 3);
  ui::WriteText("Enter Document number: ");
  ui::SetColour(15, 1);
  ui::WriteText("Q");
  DocumentNumber = ui::EditField(DocumentNumber, 6, ui::kDigitsOnly, "");
  ui::SetColour(16, 3);
  if (DocumentNumber.empty()) return base::Status::Ok();
  bool found = false;
  RETURN_IF_ERROR(FindArticle(DocumentNumber, found));
  if (!found) {
    ui::ShowMessage("Document number Q" + DocumentNumber + " does not exist in the database");
    return base::Status::Ok();
  }
  return ExportArticle(ExportMode::kView);
}

}  // namespace search
