#include "search.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "output.h"
#include "progress.h"
#include "query_rank.h"
#include "scan/content_scan.h"
#include "scan/matcher.h"
#include "scan/ranking.h"
#include "scan/scan.h"
#include "scan/title_query.h"
#include "scan/title_scan.h"
#include "search_options.h"
#include "search_writers.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "with_sources.h"

namespace torvdb {
namespace {

// The title scan takes one keyword: with more, the first one's hits are
// sifted by the others here, and the limit applied to what passes as the
// scan would apply it (past it only counted: `stop` ends no scan early).
base::Status SearchTitlesWithAll(store::Collection& collection, const Keywords& keywords,
                                 const scan::ScanLimit& limit, scan::ScanProgress report,
                                 scan::ScanOutcome& outcome) {
  std::vector<scan::Matcher> others;
  for (std::size_t i = 1; i < keywords.all.size(); ++i) others.emplace_back(keywords.all[i]);
  scan::ScanOutcome kept;
  scan::ScanProgress sift;
  sift.hit = [&](const store::ArticleRecord& hit) {
    const std::string title = base::UpperCase(store::Text(hit.TITLE));
    if (!std::all_of(others.begin(), others.end(),
                     [&title](const scan::Matcher& m) { return m.Contains(title); })) {
      return base::Status::Ok();
    }
    if (kept.matched == limit.keep) {
      ++kept.more;
      kept.over_limit = true;
      return base::Status::Ok();
    }
    ++kept.matched;
    return report.hit(hit);
  };
  scan::HitList unused;
  const scan::ScanLimit every{scan::ScanLimit::kNone, scan::ScanLimit::Past::kCount};
  const auto scan_titles = keywords.titles_only ? scan::ScanTitleRows : scan::ScanTitles;
  RETURN_IF_ERROR(scan_titles(*collection.table, keywords.all[0], every, sift, unused, outcome));
  if (limit.past == scan::ScanLimit::Past::kStop) kept.more = std::min<int64_t>(kept.more, 1);
  kept.searched = outcome.searched;
  outcome = kept;
  return base::Status::Ok();
}

// Runs the program's own scan with `limit` hits kept (0: all of them), each
// handed to report.hit as the scan meets it, so that none is held. Past the
// limit it either counts to the end, so that the notice can say how many
// more there were, or, with `stop`, ends at the first hit past it as the
// program's screens do (the way to time the program's own search). The
// percentage line shows only when `show_progress` (not between hits on the
// same terminal). Further --content keywords must be in the body too, or
// one of them with --any. With `ranked`, the hits' counts go there as well.
struct LinesOnThreads {
  std::function<std::unique_ptr<scan::HitFormatter>()> formatters;
  std::function<base::Status(std::string_view lines)> write;
};

base::Status Search(store::Collection& collection, const Keywords& keywords, int64_t limit,
                    bool stop, int threads, bool show_progress, scan::ScanProgress report,
                    scan::ScanOutcome& outcome, Ranked* ranked = nullptr,
                    const LinesOnThreads& lines = {}) {
  const scan::ScanLimit scan_limit{
      limit == 0 ? scan::ScanLimit::kNone : limit,
      stop ? scan::ScanLimit::Past::kStop : scan::ScanLimit::Past::kCount};
  scan::HitList unused;  // every hit goes to report.hit
  if (keywords.by_title && !keywords.Plain()) {
    scan::TitleQuery query;
    query.keywords = keywords.all;
    query.any = keywords.any;
    query.none = keywords.none;
    query.whole_words = keywords.whole_words;
    query.filter = keywords.filter.empty() ? nullptr : &keywords.filter;
    if (ranked != nullptr) {
      query.rank = &ranked->inputs;
      query.counted = [ranked](const store::ArticleRecord& hit, std::span<const uint32_t> counts) {
        ranked->hits.Add(hit, counts);
      };
    }
    return scan::ScanTitlesWhere(*collection.table, query, scan_limit, report, unused, outcome);
  }
  if (keywords.by_title) {
    if (keywords.all.size() > 1) {
      return SearchTitlesWithAll(collection, keywords, scan_limit, report, outcome);
    }
    const auto scan_titles = keywords.titles_only ? scan::ScanTitleRows : scan::ScanTitles;
    return scan_titles(*collection.table, keywords.all[0], scan_limit, report, unused, outcome);
  }
  Progress progress("searching");
  if (show_progress) {
    report.percent = [&progress](int percent) { progress.Update(percent, 100); };
  }
  scan::ContentScanOptions options;
  options.limit = scan_limit;
  options.threads = threads;
  const std::vector<std::string> also(keywords.all.begin() + 1, keywords.all.end());
  options.also = &also;
  options.any = keywords.any;
  options.none = &keywords.none;
  options.whole_words = keywords.whole_words;
  options.filter = keywords.filter.empty() ? nullptr : &keywords.filter;
  if (ranked != nullptr) {
    options.rank = &ranked->inputs;
    options.counted = [ranked](const store::ArticleRecord& hit, std::span<const uint32_t> counts) {
      ranked->hits.Add(hit, counts);
    };
  }
  options.formatters = lines.formatters;
  options.write = lines.write;
  return scan::ScanContents(*collection.table, *collection.text, keywords.all[0], options, report,
                            unused, outcome);
}

}  // namespace

int RunSearch(const Invocation& invocation, const Streams& streams) {
  // As grep: 0 when something matched, 1 when nothing did, 2 for any error.
  const auto usage = [&streams](std::string_view message) {
    UsageError(streams, "search", message);
    return kExitTrouble;
  };
  const bool by_title = invocation.values.contains("title");
  const bool by_content = invocation.values.contains("content");
  if (by_title == by_content) return usage("give exactly one of --title and --content");
  Keywords keywords;
  if (std::string error; !ReadKeywords(invocation, keywords, error)) return usage(error);
  Format format = Format::kText;
  if (std::string error; !FormatOption(invocation, format, error)) return usage(error);
  std::size_t lines = 0;
  if (std::string error; !LinesOption(invocation, lines, error)) return usage(error);
  if (lines != 0 && by_title) return usage("--lines goes with --content");
  keywords.titles_only = by_title && format == Format::kText;
  if (invocation.Has("source-names") && lines == 0) {
    return usage("--source-names names the lines of --lines");
  }
  int64_t limit = store::kMaxHits;
  if (invocation.values.contains("limit") && !ParseLimit(invocation.Value("limit"), limit)) {
    return usage("--limit wants a whole number (0 for no limit), not \"" +
                 invocation.Value("limit") + "\"");
  }
  int64_t context = 0;
  if (invocation.values.contains("context")) {
    if (!ParseLimit(invocation.Value("context"), context)) {
      return usage("--context wants a whole number of lines, not \"" + invocation.Value("context") +
                   "\"");
    }
    if (lines == 0) return usage("--context goes with --lines");
  }
  if (keywords.rank && invocation.Has("stop-at-limit")) {
    return usage("--rank weighs every hit, so it cannot stop at the limit");
  }
  const std::string& dir = invocation.collection;
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection, *invocation.files);
      !opened.ok()) {
    Failure(streams, "search", "cannot open the collection in " + dir + ": " + opened.Message());
    return kExitTrouble;
  }

  // Each hit is written as the scan meets it: memory does not grow with the
  // hits, and a reader of the output (a pipe into head) sees them at once
  // and can end the search by closing it.
  std::string_view text;
  if (lines != 0) {
    if (const base::Status viewed = collection.text->View(text); !viewed.ok()) {
      Failure(streams, "search", viewed.Message());
      return kExitTrouble;
    }
  }
  HitWriter writer(format, lines, static_cast<std::size_t>(context), invocation.Has("source-names"),
                   keywords, streams.out);
  if (const base::Status sources = WithSources(*collection.table, writer.records());
      !sources.ok()) {
    Failure(streams, "search", sources.Message());
    return kExitTrouble;
  }
  scan::ScanProgress report;
  report.hit = [&](const store::ArticleRecord& hit) {
    writer.Write(hit, text);
    return streams.out.good() ? base::Status::Ok() : OutputStatus(streams.out);
  };
  scan::ScanOutcome outcome;
  const bool stop = invocation.Has("stop-at-limit");
  std::optional<Ranked> ranked;
  if (keywords.rank) {
    // Every hit is held and weighed, the best written once the scan is done.
    ranked.emplace(Ranked{
        RankedHits(keywords.all, keywords.whole_words, by_title, static_cast<std::size_t>(limit)),
        {}});
    report.hit = [](const store::ArticleRecord&) { return base::Status::Ok(); };
  }
  // Every hit of a long list written as it stands: its line is made on the
  // thread of the scan that found it (not for JSON, which may name sources).
  LinesOnThreads on_threads;
  if (!ranked && lines == 0 && limit == 0 && format != Format::kJson) {
    const std::string codeset = LocaleCodeset();
    on_threads.formatters = [format, codeset]() -> std::unique_ptr<scan::HitFormatter> {
      return std::make_unique<HitLines>(format, codeset);
    };
    on_threads.write = [&streams](std::string_view output) {
      streams.out.write(output.data(), static_cast<std::streamsize>(output.size()));
      return streams.out.good() ? base::Status::Ok() : OutputStatus(streams.out);
    };
  }
  if (const base::Status searched = Search(
          collection, keywords, ranked ? 0 : limit, stop, invocation.scan_threads,
          !streams.out_is_terminal, report, outcome, ranked ? &*ranked : nullptr, on_threads);
      !searched.ok()) {
    Failure(streams, "search", searched.Message());
    return kExitTrouble;
  }
  if (ranked) {
    if (const base::Status written =
            WriteRanked(collection, text, limit, *ranked, writer, outcome, streams.out);
        !written.ok()) {
      Failure(streams, "search", written.Message());
      return kExitTrouble;
    }
  }
  streams.out.flush();
  if (const base::Status written = OutputStatus(streams.out); !written.ok()) {
    Failure(streams, "search", written.Message());
    return kExitTrouble;
  }
  if (outcome.over_limit && !invocation.quiet) {
    streams.err << "torvdb: " << OverLimitNotice(limit, outcome.more, !stop) << "\n";
  }
  if (outcome.matched == 0) {
    if (!invocation.quiet) streams.err << "torvdb: " << scan::kNoMatchMessage << "\n";
    return kExitNoMatch;
  }
  return kExitOk;
}

}  // namespace torvdb
