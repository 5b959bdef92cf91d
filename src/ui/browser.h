// The result list browser: pages through the hits of a search, which its
// caller hands in (the search's result list, slots 1 to HitCount), two lines
// per hit, eleven hits to a page on rows 3 to 24, with the key hints on row
// 25. RETURN views the highlighted article, F1 (or Ctrl+A, the same
// character 1) writes it out, ESC leaves. The browser knows the hits only as
// the text of their fields: which record a hit is, and what viewing it
// means, stay with the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"

namespace ui {

// What the export makes of the selected hit: RETURN views it, F1 writes it
// out. The numbers are the export's traditional modes.
enum class ExportMode : int16_t { kView = 0, kWriteOut = 1 };

// The most hits a list holds.
inline constexpr int kMaxListed = 200;

// One hit as the list shows it: the fields of its record as stored
// (blank-filled on the right, the number's digits at the right).
struct ResultEntry {
  std::string num;
  std::string title;
  std::string product;
  std::string ver;
  std::string os;
};

// Views or writes out hit `hit` (1 for the first of the list). The browser
// cannot reach the export itself; the search hands it in.
using ArticleExporter = std::function<base::Status(ExportMode mode, int hit)>;

// Runs the browser over `hits` (1..200 of them) until ESC, which leaves the
// list on screen without a highlight. Returns Ok after ESC, or at once the
// first failed status of an export; kIllegalFunctionCall, touching nothing,
// for an empty list or one longer than 200.
base::Status BrowseResults(std::span<const ResultEntry> hits,
                           const ArticleExporter& export_article);

// Paints the eleven places of the page whose place 0 shows hit `top`, in the
// normal colours; places past the last hit are blank.
void DrawResultPage(std::span<const ResultEntry> hits, int top);

// Line `part` (1 or 2) of hit `index`'s entry (1 for the first of `hits`),
// 80 characters: "Q" and the number in eight columns, then the title; or
// eight blanks, then product, " for ", system, " " and version. 80 blanks,
// whatever the part, for a hit past the list or with a blank title; else
// the empty string for any other part.
std::string ResultLine(std::span<const ResultEntry> hits, int index, int part);

// `text` with every run of two or more blanks reduced to one blank.
std::string CollapseSpaces(std::string_view text);

}  // namespace ui
