// What the screen-free scans share (title_scan.h, content_scan.h): the limit
// on the hits they keep, the list they keep them in, the callbacks that
// report their progress and the outcome they leave. The search screens run
// them with the limit of 200 and copy the list into store::Results; the
// command line runs them with a limit of its own, or none.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "store/record.h"

namespace scan {

// The message shown when a search meets a 201st hit.
inline constexpr std::string_view kOverLimitMessage =
    "More than 200 records matched - only first 200 will be shown";
inline constexpr std::string_view kNoMatchMessage = "No records matched";

// The hits of one scan, in the order the scan met them.
using HitList = std::vector<store::ArticleRecord>;

// How many hits a scan keeps, and what it does at the first one past them.
struct ScanLimit {
  static constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
  enum class Past {
    kStop,   // stop the scan there (the screens: the 201st hit)
    kCount,  // read on to the end, only counting the hits past the limit
  };
  int64_t keep = store::kMaxHits;
  Past past = Past::kStop;
};

// Each callback may be empty.
struct ScanProgress {
  // Title scan: the records read so far, after every 10th record.
  std::function<void(int64_t searched)> searched;
  // Content scan: the whole percentage of the file scanned (0..100), each
  // time it changes, and where a hit past the limit stopped the scan; 100
  // once the whole file has been read.
  std::function<void(int percent)> percent;
  // Both: the number of hits kept, after each new one.
  std::function<void(int64_t matched)> matched;
  // Both: each hit kept, as the scan meets it. When set, the hits go here
  // and not into the hit list, so a caller that writes them out as they come
  // holds none of them; a failed status ends the scan with it.
  std::function<base::Status(const store::ArticleRecord& hit)> hit;
};

// Hands `hit` to progress.hit when there is one, else appends it to `hits`.
inline base::Status KeepHit(const ScanProgress& progress, const store::ArticleRecord& hit,
                            HitList& hits) {
  if (progress.hit) return progress.hit(hit);
  hits.push_back(hit);
  return base::Status::Ok();
}

struct ScanOutcome {
  // Title scan: records read, the one past the limit included when the scan
  // stopped there. Not kept in 16 bits, so it never wraps.
  int64_t searched = 0;
  // Hits kept in the hit list (0..limit.keep).
  int64_t matched = 0;
  // Hits met past the limit: 1 when the scan stopped at the first of them,
  // all of them when it read on counting.
  int64_t more = 0;
  // A hit past the limit was met (more > 0).
  bool over_limit = false;
};

}  // namespace scan
