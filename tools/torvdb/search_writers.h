// What `torvdb search` writes: each hit as the scan meets it (with its
// matching lines under --lines), a ranked search's best hits once the scan
// is done, and the notice for a list the limit cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "match_lines.h"
#include "output.h"
#include "query_rank.h"
#include "scan/content_scan.h"
#include "scan/matcher.h"
#include "scan/ranking.h"
#include "scan/scan.h"
#include "search_options.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {

// A ranked search's hits, and what the scan learns of the collection for
// their scores.
struct Ranked {
  RankedHits hits;
  scan::RankInputs inputs;
};

// Writes each hit as `format` gives it, with its matching lines under it
// when `lines` asks for them (found in the mapped body), named by the
// article's source path when `source_names` asks for that and the
// collection knows it.
class HitWriter {
 public:
  HitWriter(Format format, std::size_t lines, std::size_t context, bool source_names,
            const Keywords& keywords, std::ostream& out)
      : codeset_(LocaleCodeset()),
        records_(format, out, codeset_),
        lines_(format, codeset_, context != 0),
        most_(lines == kAllLines ? 0 : lines),
        context_(context),
        whole_words_(keywords.whole_words),
        show_lines_(lines != 0),
        source_names_(source_names),
        out_(out) {
    if (!show_lines_) return;
    for (const std::string& keyword : keywords.all) {
      matchers_.emplace_back(keyword, scan::Blanks::kAnyRun);
    }
  }

  RecordWriter& records() { return records_; }

  // `text`: the collection's text, for the lines; `score`: a ranked hit's.
  void Write(const store::ArticleRecord& hit, std::string_view text,
             std::optional<double> score = std::nullopt) {
    if (!show_lines_) {
      records_.Write(hit, score);
      return;
    }
    const std::size_t begin =
        std::min<std::size_t>(static_cast<std::size_t>(hit.START) - 1, text.size());
    const std::string_view body = text.substr(begin, static_cast<std::size_t>(hit.LENGTH));
    const std::string* source = source_names_ ? records_.SourceOf(hit) : nullptr;
    const std::string name = source != nullptr
                                 ? Escaped(*source, records_.utf8())
                                 : "Q" + records_.Field(base::Trim(store::Text(hit.NUM)));
    out_ << lines_.Hit(
        records_.Line(hit, score), name,
        WithContext(body, MatchingLines(body, matchers_, most_, whole_words_), context_));
  }

 private:
  std::string codeset_;
  RecordWriter records_;
  LineWriter lines_;
  std::size_t most_;
  std::size_t context_;
  bool whole_words_;
  bool show_lines_;
  bool source_names_;
  std::vector<scan::Matcher> matchers_;
  std::ostream& out_;
};

// The lines of the hits in the text or tab-separated form (`format`), made
// on the scan's threads: each formatter writes as a RecordWriter of its own
// would, into the scan's buffer. (JSON may name each article's source,
// which the program's one RecordWriter holds: its lines are made there.)
class HitLines final : public scan::HitFormatter {
 public:
  HitLines(Format format, const std::string& codeset) : records_(format, unused_, codeset) {}
  void Append(const store::ArticleRecord& hit, std::string& lines) override {
    records_.AppendLine(hit, lines);
  }

 private:
  std::ostream unused_{nullptr};  // the writer's stream, never written to here
  RecordWriter records_;
};

// Scores the held hits and writes the best `limit` (0: all) of them,
// leaving `outcome` as a scan with that limit that counted the rest would.
base::Status WriteRanked(store::Collection& collection, std::string_view text, int64_t limit,
                         Ranked& ranked, HitWriter& writer, scan::ScanOutcome& outcome,
                         std::ostream& out);

// The notice for a list the limit cut: the program's sentence, then how
// many more there were when the scan counted them.
std::string OverLimitNotice(int64_t limit, int64_t more, bool counted);

}  // namespace torvdb
