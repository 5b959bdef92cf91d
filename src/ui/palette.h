// Every colour pair and fixed screen place the program draws with, named
// once: the screens, the search and retrieval routines and the viewer all
// take them from here, so one look cannot drift apart in two places.
//
// A pair is "foreground on background" by the console's colour rule
// (console.h): foreground 16..31 lights the background with bright
// backgrounds on, so "16 on 3" is black on light cyan.
#pragma once

namespace ui {

struct ColourPair {
  int foreground;
  int background;
};

// White on black: the screen as RestoreScreen leaves it (border 0), and
// the first clear of DrawFrame.
inline constexpr ColourPair kNormalScreen{15, 0};
// Red on light cyan: DrawFrame's second clear, painted over at once.
inline constexpr ColourPair kFrameUnderlay{20, 3};
// Light green on light red: the banner rows and the program banner; the
// "Error: " line of a message.
inline constexpr ColourPair kBanner{26, 4};
// Black on light red: the publisher's notice; "(press any key to continue)".
inline constexpr ColourPair kNotice{16, 4};
// Black on light cyan: the work area, prompts and labels, rows 24 and 25
// blanked after a message, the second row of a result entry.
inline constexpr ColourPair kWorkArea{16, 3};
// Blue on light cyan: menu captions and the work area after the menu, the
// searches' counters, the first row of a result entry.
inline constexpr ColourPair kEmphasis{17, 3};
// Blue on light red: the selected menu caption, the write-out notice.
inline constexpr ColourPair kSelectedCaption{17, 4};
// Black on light green: key-hint lines on row 25.
inline constexpr ColourPair kKeyHints{16, 2};
// White on light red: the status line while a search runs.
inline constexpr ColourPair kStatusLine{31, 4};
// White on blue: input fields, the first row of the selected result entry.
inline constexpr ColourPair kField{15, 1};
// Yellow, given alone after kField (so on blue): the second row of the
// selected result entry.
inline constexpr int kSelectedDetailForeground = 14;

// Fixed places on the screen (rows count from 1).
inline constexpr int kBannerRow = 1;    // the program banner
inline constexpr int kWorkAreaTop = 3;  // the work area: rows 3 to 25
inline constexpr int kWorkAreaBottom = 25;
inline constexpr int kPromptRow = 4;        // the searches' and retrieval's prompt and field
inline constexpr int kFirstCounterRow = 6;  // the searches' counters
inline constexpr int kSecondCounterRow = 7;
inline constexpr int kMessageRow = 24;  // the "Error: " line of a message
inline constexpr int kStatusRow = 25;   // status, key-hint and "press any key" line

}  // namespace ui
