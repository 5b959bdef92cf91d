#include "app/pelmora.h"

#include "app/error_trap.h"
#include "app/fatal.h"
#include "base/text.h"
#include "search/content_search.h"
#include "search/retrieve.h"
#include "search/title_search.h"
#include "store/article_store.h"
#include "store/text_file.h"
#include "ui/console.h"
#include "ui/menu.h"
#include "ui/message.h"

namespace app {
namespace {

enum class StoreOutcome { kOpen, kEngineMissing };

// Opens the text file (a failure is fatal) and then the table with the error
// capture on. Only a missing engine is looked at; any other code stays in
// LastError, and the first table operation then stops the program. Each
// search opens the pair again when the collection changed meanwhile
// (store::RefreshArticleStore).
StoreOutcome OpenArticleStore() {
  base::Status table_status;
  // Read-only: with no collection here the table's open fails
  // (kNoCollection, saying how to make one) and leaves the directory as it
  // was.
  CheckOrStop(store::OpenArticleStore(table_status));
  ErrorTrap(table_status);
  if (LastError == base::kFeatureUnavailable) return StoreOutcome::kEngineMissing;
  return StoreOutcome::kOpen;
}

// Gives the screen back in its normal state and closes the data files.
void ExitSequence() {
  ui::RestoreScreen();
  ui::Present();
  store::LeaveTextMapsToExit();
  store::CloseArticleStore();
}

}  // namespace

std::string CommandTail(std::span<const std::string> words) {
  std::string tail;
  for (const std::string& word : words) {
    if (&word != &words.front()) tail += ' ';
    tail += word;
  }
  return base::Trim(tail);
}

search::ProgramState StartState(std::string_view command_tail) {
  search::ProgramState state;
  if (const std::string tail = base::Trim(command_tail); !tail.empty()) {
    state.ViewerCommand = tail;
  }
  return state;
}

int RunPelmora(const StartUp& start_up, platform::Keyboard& keyboard) {
  search::ProgramState state = StartState(start_up.command_tail);
  keyboard.AssignF1();
  ui::DrawFrame();

  if (OpenArticleStore() == StoreOutcome::kEngineMissing) {
    // The capture stays on to the end: nothing on this path is examined.
    ui::ShowMessage(kEngineMissingMessage);
    ExitSequence();
    return 0;
  }

  ui::MenuItems = {"", "Search Document Titles for Keyword", "Search Document Contents for Keyword",
                   "Retrieve Individual Document by Number", "Exit to DOS"};
  for (;;) {
    const int16_t choice = ui::SelectMenu(4);
    ui::ClearTextArea();
    switch (choice) {
      case 1:
        CheckOrStop(search::TitleSearch(state));
        break;
      case 2:
        CheckOrStop(search::ContentSearch(state, start_up.scan_threads));
        break;
      case 3:
        CheckOrStop(search::RetrieveByNumber(state));
        break;
      default:  // 0 (ESC) or 4
        ExitSequence();
        return 0;
    }
  }
}

}  // namespace app
