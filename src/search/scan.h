// What the two searches share: the screen-free scans report their progress
// through these callbacks and leave their outcome here, so the screens and
// the command line run the very same search.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace search {

// The message shown when a search meets a 201st hit.
inline constexpr std::string_view kOverLimitMessage =
    "More than 200 records matched - only first 200 will be shown";
inline constexpr std::string_view kNoMatchMessage = "No records matched";

// Each callback may be empty.
struct ScanProgress {
  // Title search: the records read so far, after every 10th record.
  std::function<void(int64_t searched)> searched;
  // Content search: the whole percentage of the file scanned (0..100), each
  // time it changes, and where a 201st hit stopped the scan; 100 once the
  // whole file has been read.
  std::function<void(int percent)> percent;
  // Both: the number of hits held, after each new one.
  std::function<void(int matched)> matched;
};

struct ScanOutcome {
  // Title search: records read, the 201st matching one included when the
  // scan stopped there. Not kept in 16 bits, so it never wraps.
  int64_t searched = 0;
  // Hits held in store::Results slots 1..matched (0..200); HitCount is set
  // to it.
  int matched = 0;
  // A 201st hit was met and the scan stopped there.
  bool over_limit = false;
};

}  // namespace search
