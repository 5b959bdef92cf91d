// The result list browser: pages through the hits of a search (slots 1 to
// HitCount of store::Results), two lines per hit, eleven hits to a page on
// rows 3 to 24, with the key hints on row 25. RETURN views the highlighted
// article, F1 (or Ctrl+A, the same character 1) writes it out, ESC leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace ui {

// What the export makes of the article in store::CurrentRecord: RETURN views
// it, F1 writes it out. The numbers are the export's traditional modes.
enum class ExportMode : int16_t { kView = 0, kWriteOut = 1 };

// Views or writes out the article in store::CurrentRecord. The browser cannot
// reach the export itself; the search hands it in.
using ArticleExporter = std::function<base::Status(ExportMode mode)>;

// Runs the browser over hits 1..count (count == store::HitCount, 1..200)
// until ESC, which leaves the list on screen without a highlight. Each view
// and write-out first copies the selected hit into store::CurrentRecord.
// Returns Ok after ESC, or at once the first failed status of an export;
// kIllegalFunctionCall, touching nothing, for a count outside 1..200.
base::Status BrowseResults(int16_t count, const ArticleExporter& export_article);

// Paints the eleven places of the page whose place 0 shows hit `top`, in the
// normal colours; places past `count` are blank.
void DrawResultPage(int top, int count);

// Line `part` (1 or 2) of hit `index`'s entry, 80 characters: "Q" and the
// number in eight columns, then the title; or eight blanks, then product,
// " for ", system, " " and version. 80 blanks, whatever the part, for a hit
// past HitCount or with a blank TITLE; else the empty string for any other
// part.
std::string ResultLine(int index, int part);

// `text` with every run of two or more blanks reduced to one blank.
std::string CollapseSpaces(std::string_view text);

}  // namespace ui
