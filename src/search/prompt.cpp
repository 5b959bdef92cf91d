#include "search/prompt.h"

#include <string>

#include "base/text.h"
#include "search/keyword.h"
#include "search/title_search.h"
#include "ui/console.h"
#include "ui/editor.h"

namespace search {

bool EnterKeyword(std::string_view status) {
  ui::MoveCursor(25, 1);
  ui::SetColour(31, 4);
  ui::WriteText((std::string(status) + std::string(80, ' ')).substr(0, 80));
  ui::MoveCursor(4, 1);
  ui::SetColour(16, 3);
  ui::WriteText("Enter text to search for: ");
  ui::SetColour(15, 1);
  SearchKeyword = base::Trim(
      ui::EditField(SearchKeyword, static_cast<int16_t>(kMaxKeywordLength), ui::kKeywordText, ""));
  return !SearchKeyword.empty();
}

}  // namespace search
