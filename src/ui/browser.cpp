/*
 * Draws a list of hits two lines at a time and moves a highlight through it by key. BrowseResults
 * keeps two numbers: `top`, the hit shown in place 0, and `place`, the highlighted place, so the
 * selected hit is always their sum. A key first changes these freely, even out of range; the block
 * after the switch brings them back, and the page is painted again only if it moved or was
 * overwritten. Text for the entries comes from ResultLine, which also supplies the blanks that
 * clear unused places.
 */
#include "ui/browser.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "ui/console.h"
#include "ui/message.h"
#include "ui/palette.h"

namespace ui {
namespace {

constexpr int kPlaces = 11;  // places 0..10
constexpr int kLastPlace = kPlaces - 1;
constexpr int kPageStep = 10;  // consecutive pages share one hit
constexpr int kFirstRow = kWorkAreaTop;
constexpr std::size_t kLabelWidth = 8;
constexpr std::size_t kTitleShown = 70;

enum class Action { kNone, kLeave, kView, kWriteOut, kUp, kDown, kHome, kEnd, kPgUp, kPgDn };

// A key of one character is an ordinary one. In a key of two, the second is the scan code and the
// first is not looked at. Any other length, the empty key included, does nothing.
Action ActionFor(const std::string& key) {
  if (key.size() == 1) {
    switch (key[0]) {
      case 27:
        return Action::kLeave;
      case 13:
        return Action::kView;
      case 1:
        return Action::kWriteOut;
      default:
        return Action::kNone;
    }
  }
  if (key.size() == 2) {
    switch (key[1]) {
      case platform::scan::kUp:
        return Action::kUp;
      case platform::scan::kDown:
        return Action::kDown;
      case platform::scan::kHome:
        return Action::kHome;
      case platform::scan::kEnd:
        return Action::kEnd;
      case platform::scan::kPgUp:
        return Action::kPgUp;
      case platform::scan::kPgDn:
        return Action::kPgDn;
      default:
        return Action::kNone;
    }
  }
  return Action::kNone;
}

// Each place takes two rows, so place 10 begins 20 rows below the first.
int FirstRow(int place) { return kFirstRow + 2 * place; }

int CountOf(std::span<const ResultEntry> hits) { return static_cast<int>(hits.size()); }

// Writes both lines of hit `index` in place `place`; a place past the last
// hit shows blank. Entry lines come from the collection: every byte shows as
// a glyph, none moves the cursor.
void WriteEntry(std::span<const ResultEntry> hits, int index, int place, bool selected) {
  const auto line = [&](int part) { return ResultLine(hits, index, part); };
  MoveCursor(FirstRow(place), 1);
  if (selected) {
    SetColour(kField);
  } else {
    SetColour(kEmphasis);
  }
  WriteGlyphs(line(1));
  if (selected) {
    SetColour(kSelectedDetailForeground);  // keeps kField's background
  } else {
    SetColour(kWorkArea);
  }
  MoveCursor(FirstRow(place) + 1, 1);
  WriteGlyphs(line(2));
}

// The number is stored with its digits at the right, so the blanks to remove are in front. A text
// of blanks gives an empty one.
std::string LeftTrimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

}  // namespace

std::string CollapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Compares with the last character kept, so a run at the start also shrinks to one blank and
    // is not dropped. Only the blank counts, not tabs.
    if (ch == ' ' && !out.empty() && out.back() == ' ') continue;
    out += ch;
  }
  return out;
}

std::string ResultLine(std::span<const ResultEntry> hits, int index, int part) {
  // A missing or untitled hit is blank whatever the part asked for.
  if (index < 1 || index > CountOf(hits)) return std::string(platform::kColumns, ' ');
  const ResultEntry& hit = hits[static_cast<std::size_t>(index - 1)];
  if (base::Trim(hit.title).empty()) return std::string(platform::kColumns, ' ');
  if (part != 1 && part != 2) return {};
  if (part == 1) {
    // "Q" and the number, left-aligned in the label's columns.
    std::string label(1, 'Q');
    label += LeftTrimmed(hit.num);
    // Pads or cuts to eight columns: "    42" gives "Q42" and five blanks, and a number of more
    // than seven characters loses its end.
    label.resize(kLabelWidth, ' ');
    // The title is cut to 70 characters before its blanks are collapsed, so one with wide gaps
    // shows fewer than 70.
    return FullWidth(label + CollapseSpaces(std::string_view(hit.title).substr(0, kTitleShown)));
  }
  // An empty system would leave two blanks between "for" and the version; CollapseSpaces below
  // makes them one.
  const std::string system =
      base::Trim(hit.product) + " for " + base::Trim(hit.os) + " " + base::Trim(hit.ver);
  return FullWidth(std::string(kLabelWidth, ' ') + CollapseSpaces(system));
}

void DrawResultPage(std::span<const ResultEntry> hits, int top) {
  for (int place = 0; place < kPlaces; ++place) WriteEntry(hits, top + place, place, false);
}

base::Status BrowseResults(std::span<const ResultEntry> hits,
                           const ArticleExporter& export_article) {
  const int count = CountOf(hits);
  // Checked before anything is drawn. Having at least one hit is also what lets the loop always
  // find a valid selection.
  if (count < 1 || count > kMaxListed) return base::Status(base::kIllegalFunctionCall);
  int top = 1;
  int place = 0;
  ShowBrowserHints();
  DrawResultPage(hits, top);
  while (true) {
    // The highlight is drawn just for the wait and taken off before the key is acted on. A move
    // within the page thus repaints only two entries, and ESC leaves none highlighted.
    WriteEntry(hits, top + place, place, true);
    const Action action = ActionFor(WaitKey());
    WriteEntry(hits, top + place, place, false);
    const int old_top = top;
    bool repaint = false;

    switch (action) {
      case Action::kNone:
        break;
      case Action::kLeave:
        return base::Status::Ok();
      case Action::kView:
        // A failed export ends the browser with that status, skipping the repaint.
        RETURN_IF_ERROR(export_article(ExportMode::kView, top + place));
        repaint = true;
        ShowBrowserHints();
        break;
      case Action::kWriteOut:
        RETURN_IF_ERROR(export_article(ExportMode::kWriteOut, top + place));
        WaitKey();  // dismisses the export's notice; the key has no other effect
        ShowBrowserHints();
        break;
      case Action::kUp:
        --place;
        break;
      case Action::kDown:
        ++place;
        break;
      case Action::kHome:
        top = 1;
        place = 0;
        repaint = true;
        break;
      case Action::kEnd:
        // Deliberately too far for a long list: with 25 hits, top 25 is pulled back to 15 and
        // place set to 10, which selects hit 25.
        top = count;
        repaint = true;
        break;
      case Action::kPgUp:
        top -= kPageStep;
        break;
      case Action::kPgDn:
        top += kPageStep;
        break;
    }

    // Settle the page so the invariants hold again.
    if (place == -1) {
      place = 0;
      --top;
      repaint = true;
    } else if (place == kPlaces) {
      place = kLastPlace;
      ++top;
      repaint = true;
    }
    if (top < 1) {
      top = 1;
      place = 0;
      repaint = true;
    } else if (count > kPageStep && top > count - kPageStep) {
      top = count - kPageStep;
      place = kLastPlace;
      repaint = true;
    } else if (top > count) {
      // Reached only with ten hits or fewer, where the page-down that ran past the end is undone.
      top = std::max(top - kPageStep, 1);
      repaint = true;
    }
    // Moves the selection up to the last hit when it points past it, as when DOWN is pressed on
    // the last hit of a short list.
    while (top + place > count && place > 0) {
      --place;
      repaint = true;
    }

    if (repaint || top != old_top) DrawResultPage(hits, top);
  }
}

}  // namespace ui
