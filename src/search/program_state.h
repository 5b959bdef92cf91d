// The program-wide state the screens share, under the names the program has
// always given it. The application owns the one instance (app::RunPelmora
// sets it up at start-up) and hands it to each screen; nothing else keeps a
// copy, so a test makes its own and sees what a screen left in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/record.h"

namespace search {

struct ProgramState {
  // The viewer program, run with the article file's path; the command tail
  // may name another. Not quoted: it may carry options of its own ("less -R").
  std::string ViewerCommand = "pelmora-viewer";
  // The single record buffer that every retrieve fills and the export reads.
  store::ArticleRecord CurrentRecord{};
  // Slots 1..HitCount hold the hits of the last search, in the order found;
  // slot 0 is never used.
  std::array<store::ArticleRecord, store::kResultSlots> Results{};
  int16_t HitCount = 0;
  // The keyword last entered in either search (trimmed; empty after an
  // abandoned entry). The next search's field opens with it.
  std::string SearchKeyword;
  // The number last accepted by the number field (up to 6 digits; empty
  // after ESC or an empty entry). The next retrieval's field opens with it.
  std::string DocumentNumber;
};

}  // namespace search
