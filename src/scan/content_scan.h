// The content scan: every article whose body holds the keyword, upper-case
// letters of the keyword matching either case in the text, each run of
// blanks in it any run of blanks, tabs and line ends (a phrase, as
// scan::Matcher with Blanks::kAnyRun). The text file is read once, front
// to back; each occurrence that lies wholly inside an article's body
// [START, START + LENGTH - 1] credits that article, found along StartIdx
// beside the occurrences. Bytes outside every body, and an
// occurrence that runs across a body's end, credit no article. Each article (by NUM) is listed
// once, in the order of the file. It knows no screen and no program-wide
// state: ContentSearch and `torvdb search --content` run it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "scan/field_filter.h"
#include "scan/ranking.h"
#include "scan/scan.h"
#include "store/engine.h"
#include "store/text_file.h"

namespace scan {

// Makes the output of hits on a thread of the scan's: one is made for each
// thread that credits, and each is used by that thread alone.
class HitFormatter {
 public:
  virtual ~HitFormatter() = default;
  // Appends the output of `hit` to `lines`.
  virtual void Append(const store::ArticleRecord& hit, std::string& lines) = 0;
};

struct ContentScanOptions {
  ScanLimit limit;
  // Threads that look for the keyword, this one included (1 is the plain
  // one-thread scan): 0 takes the cores, up to kMaxScanThreads. The programs
  // read PELMORA_THREADS once at start-up (ScanThreads) and pass it here. Whatever the number, the
  // outcome, the hits and the progress reports are the same: each worker credits the articles of
  // its slices of the text (scan/content_credit.h), and this thread takes them in file order. A
  // ranking, a search for any of several keywords and a table that opens no second reader credit
  // on this thread, the workers only finding occurrences.
  int threads = 0;
  // For tests: every slice of the text a worker takes is this long (0: the
  // usual sizes).
  std::size_t slice_bytes = 0;
  // Further keywords the body must hold as well (the command line's
  // several --content), or null: an article is credited only when each is
  // in it. Must outlive the scan.
  const std::vector<std::string>* also = nullptr;
  // With `also`: the body must hold any of the keywords instead of all.
  bool any = false;
  // Keywords none of which the body may hold, or null. Must outlive the scan.
  const std::vector<std::string>* none = nullptr;
  // Every keyword (those of `none` too) matches only as a whole word
  // (scan/word_bounds.h); the edges of a body bound a word.
  bool whole_words = false;
  // Only articles whose record it accepts count, tested on the owner the
  // scan finds for a body; null for every article. Must outlive the scan.
  const RecordFilter* filter = nullptr;
  // When set, every body that holds a keyword and passes the filter is
  // searched for each keyword (the first, then `also`), its occurrences
  // counted: `counted` gets them with each hit, before progress.hit, and
  // rank->holding (sized here) the articles that hold each keyword, hits
  // or not. The scan's own fields of `rank` are left alone.
  RankInputs* rank = nullptr;
  std::function<void(const store::ArticleRecord& hit, std::span<const uint32_t> occurrences)>
      counted = nullptr;
  // Both set, when every hit is kept (limit.keep kNone): each hit's output
  // is made by a HitFormatter from `formatters` (called on the scan's
  // threads, several at once) on the thread that credited it, and the
  // asking thread hands the hits' output to `write` in their order, in
  // place of progress.hit (a failed status ends the scan with it). A search
  // that ranks or follows several keywords at once (`any`) makes no use of
  // them and calls progress.hit.
  std::function<std::unique_ptr<HitFormatter>()> formatters = nullptr;
  std::function<base::Status(std::string_view output)> write = nullptr;
};

inline constexpr int kMaxScanThreads = 16;

// The number of threads a scan uses for `wanted`, the value of
// PELMORA_THREADS as the program found it at start-up: a whole number from 1
// on (at most kMaxScanThreads); anything else, or nullptr, takes the CPUs
// the calling thread may run on (its affinity), up to kMaxScanThreads.
int ScanThreads(const char* wanted = nullptr);

// Scans the whole of `text` for `keyword` (as scan::Keyword leaves it),
// front to back,
// crediting occurrences through StartIdx of `table`, and appends the
// credited articles to `hits` (cleared first), up to options.limit.keep of
// them; past those it stops at the first further article or counts the rest.
// Leaves the table on StartIdx. An empty file or an empty table finds
// nothing and is no error. Fails with the engine's or the file's error;
// `hits` and `outcome` then hold what was met before it.
base::Status ScanContents(store::Engine& table, store::TextFile& text, std::string_view keyword,
                          const ContentScanOptions& options, const ScanProgress& progress,
                          HitList& hits, ScanOutcome& outcome);

}  // namespace scan
