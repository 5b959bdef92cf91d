#include "query.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "match_lines.h"
#include "output.h"
#include "progress.h"
#include "query_rank.h"
#include "scan/article_file.h"
#include "scan/content_scan.h"
#include "scan/field_filter.h"
#include "scan/find_article.h"
#include "scan/keyword.h"
#include "scan/matcher.h"
#include "scan/ranking.h"
#include "scan/scan.h"
#include "scan/title_query.h"
#include "scan/title_scan.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace torvdb {
namespace {

// The keywords of one search, in the collection's code page, as the scans
// take them (scan::ToolKeyword).
struct Keywords {
  bool by_title = false;
  std::vector<std::string> all;
  bool any = false;               // --any
  std::vector<std::string> none;  // --not
  bool whole_words = false;       // --word
  scan::RecordFilter filter;      // --product, --version, --os
  bool rank = false;              // --rank
  // Several keywords that must all be there, and nothing more: what the
  // program's own title scan (and its sifting) answers.
  bool Plain() const { return !any && none.empty() && !whole_words && filter.empty() && !rank; }
  // The hits need no more than their numbers and titles (the text form):
  // the title index's rows give those without the records.
  bool titles_only = false;
};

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
// A ranked search's hits, and what the scan learns of the collection for
// their scores.
struct Ranked {
  RankedHits hits;
  scan::RankInputs inputs;
};

base::Status Search(store::Collection& collection, const Keywords& keywords, int64_t limit,
                    bool stop, int threads, bool show_progress, scan::ScanProgress report,
                    scan::ScanOutcome& outcome, Ranked* ranked = nullptr) {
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
  return scan::ScanContents(*collection.table, *collection.text, keywords.all[0], options, report,
                            unused, outcome);
}

// Reads the keywords of --title or --content; false with `error` set for a
// keyword that is empty or holds a character without a form.
bool ReadKeywords(const Invocation& invocation, Keywords& keywords, std::string& error) {
  keywords.by_title = invocation.values.contains("title");
  keywords.any = invocation.Has("any");
  keywords.whole_words = invocation.Has("word");
  keywords.rank = invocation.Has("rank");
  const std::string codeset = LocaleCodeset();
  // Every keyword and pattern is taken as a keyword is: converted, trimmed
  // and (for the patterns, harmlessly, as they fold alike) upper-cased.
  const auto read = [&](std::string_view option, const std::string& typed, std::string& keyword) {
    std::string cp437;
    base::Status status = intake::ConvertKeywordToCp437(typed, codeset, cp437);
    if (status.ok()) status = scan::ToolKeyword(cp437, keyword);
    if (!status.ok()) {
      const bool keyword_option = option == "title" || option == "content";
      error =
          keyword_option ? status.detail() : "--" + std::string(option) + ": " + status.detail();
    }
    return status.ok();
  };
  for (const std::string& typed : invocation.All(keywords.by_title ? "title" : "content")) {
    if (!read(keywords.by_title ? "title" : "content", typed, keywords.all.emplace_back())) {
      return false;
    }
  }
  for (const std::string& typed : invocation.All("not")) {
    if (!read("not", typed, keywords.none.emplace_back())) return false;
  }
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"product", &keywords.filter.product},
      {"product-version", &keywords.filter.version},
      {"os", &keywords.filter.os}};
  for (const auto& [name, pattern] : fields) {
    if (!invocation.values.contains(name)) continue;
    if (!read(name, invocation.Value(name), pattern->emplace())) return false;
  }
  return true;
}

// The lines --lines asks for under each hit: 0 for none, else at most that
// many (kAllLines: every one).
constexpr std::size_t kFewLines = 3;
constexpr std::size_t kAllLines = SIZE_MAX;

bool LinesOption(const Invocation& invocation, std::size_t& lines, std::string& error) {
  lines = 0;
  if (invocation.Has("lines")) lines = kFewLines;
  if (!invocation.values.contains("lines")) return true;
  if (invocation.Value("lines") != "all") {
    error = "--lines takes no value but \"all\", not \"" + invocation.Value("lines") + "\"";
    return false;
  }
  lines = kAllLines;
  return true;
}

// Sends the body of `record` as stored to `sink`, scan::kArticlePiece
// bytes at a time, so that a long one takes little memory; what lies past
// the end of the file reads as zero bytes, as for the article file.
base::Status SendBody(store::TextFile& text, const store::ArticleRecord& record,
                      const scan::ArticleSink& sink) {
  if (record.START < 1 || record.LENGTH < 0) {
    return base::Status(base::kBadRecordNumber, "START " + std::to_string(record.START) +
                                                    ", LENGTH " + std::to_string(record.LENGTH));
  }
  std::string piece;
  for (int64_t done = 0; done < record.LENGTH;) {
    piece.resize(
        std::min<std::size_t>(scan::kArticlePiece, static_cast<std::size_t>(record.LENGTH - done)));
    RETURN_IF_ERROR(text.Read(record.START + done, piece));
    RETURN_IF_ERROR(sink(piece));
    done += static_cast<int64_t>(piece.size());
  }
  return base::Status::Ok();
}

// A --limit value: a whole number of at most 9 digits, 0 meaning none.
bool ParseLimit(std::string_view text, int64_t& limit) {
  if (text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  limit = std::stoll(std::string(text));
  return true;
}

// The notice for a list the limit cut: the program's sentence, then how
// many more there were when the scan counted them.
std::string OverLimitNotice(int64_t limit, int64_t more, bool counted) {
  const std::string notice = limit == store::kMaxHits
                                 ? std::string(scan::kOverLimitMessage)
                                 : "More than " + std::to_string(limit) +
                                       " records matched - only first " + std::to_string(limit) +
                                       " will be shown";
  if (!counted) return notice;
  return notice + " (" + std::to_string(more) + " more; --limit 0 shows all)";
}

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

// Where `show` sends the article: in the locale's encoding (UTF-8 with
// --utf8), or, asked for by name with --cp437, the stored bytes. On a
// terminal every control but tab and line ends shows as \xNN; stored bytes
// are 8-bit text there whatever the locale, so a lone 0x9B (CSI to such a
// terminal) is escaped too.
class ShowOutput {
 public:
  ShowOutput(const Invocation& invocation, const Streams& streams)
      : streams_(streams),
        stored_(invocation.Has("cp437")),
        codeset_(invocation.Has("utf8") ? "UTF-8" : LocaleCodeset()),
        converter_(codeset_),
        terminal_(!stored_ && codeset_ == "UTF-8") {}

  base::Status Write(std::string_view bytes) {
    const std::string converted = stored_ ? std::string() : converter_.Convert(bytes);
    const std::string_view piece = stored_ ? bytes : std::string_view(converted);
    return streams_.out_is_terminal ? Send(terminal_.Next(piece)) : Send(piece);
  }

  base::Status Finish() {
    return streams_.out_is_terminal ? Send(terminal_.Finish()) : base::Status::Ok();
  }

 private:
  base::Status Send(std::string_view bytes) {
    streams_.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return OutputStatus(streams_.out);
  }

  const Streams& streams_;
  bool stored_;
  std::string codeset_;
  Cp437Converter converter_;
  TerminalStream terminal_;
};

// Scores the held hits and writes the best `limit` (0: all) of them,
// leaving `outcome` as a scan with that limit that counted the rest would.
base::Status WriteRanked(store::Collection& collection, std::string_view text, int64_t limit,
                         Ranked& ranked, HitWriter& writer, scan::ScanOutcome& outcome,
                         std::ostream& out) {
  if (!ranked.hits.by_title()) {
    // The content scan weighs bodies against the average one.
    RETURN_IF_ERROR(scan::ArticleCount(*collection.table, ranked.inputs.articles));
    std::string_view whole;
    RETURN_IF_ERROR(collection.text->View(whole));
    ranked.inputs.average_length =
        ranked.inputs.articles == 0
            ? 0
            : static_cast<double>(whole.size()) / static_cast<double>(ranked.inputs.articles);
  }
  const std::size_t all = ranked.hits.size();
  const std::size_t keep =
      limit == 0 ? all : std::min<std::size_t>(all, static_cast<std::size_t>(limit));
  std::vector<RankedHits::Scored> best;
  RETURN_IF_ERROR(ranked.hits.Best(ranked.inputs, keep, *collection.table, best));
  for (const RankedHits::Scored& hit : best) {
    writer.Write(*hit.record, text, hit.score);
    if (!out.good()) return OutputStatus(out);
  }
  outcome.matched = static_cast<int64_t>(keep);
  outcome.more = static_cast<int64_t>(all - keep);
  outcome.over_limit = outcome.more > 0;
  return base::Status::Ok();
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
  if (const base::Status searched =
          Search(collection, keywords, ranked ? 0 : limit, stop, invocation.scan_threads,
                 !streams.out_is_terminal, report, outcome, ranked ? &*ranked : nullptr);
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

base::Status WithSources(store::Engine& table, RecordWriter& writer) {
  intake::KnownSources known;
  RETURN_IF_ERROR(intake::ReadKnownSources(table, known));
  if (!known.by_path.empty()) writer.SetSources(intake::SourcesByNumber(known));
  return base::Status::Ok();
}

namespace {

// show --origin: the path of the article's source and, on a second line,
// the address the page gave for itself, if any.
int ShowOrigin(const Streams& streams, store::Engine& table, const store::ArticleRecord& record) {
  intake::KnownSources known;
  if (const base::Status read = intake::ReadKnownSources(table, known); !read.ok()) {
    return Failure(streams, "show", read.Message());
  }
  const int32_t value = base::NumberValue(store::Text(record.NUM));
  const auto* source = intake::SourceOfNumber(known, value);
  if (source == nullptr) {
    return Failure(streams, "show",
                   "the collection does not know where Q" + std::to_string(value) +
                       " came from (it was not built from a source file)");
  }
  // A path and an address are UTF-8 (or bytes of no encoding), not code
  // page 437: printed as given, escaped as every text line is.
  const bool utf8 = LocaleCodeset() == "UTF-8";
  streams.out << Escaped(source->first, utf8) << "\n";
  if (!source->second.origin_url.empty()) {
    streams.out << Escaped(source->second.origin_url, utf8) << "\n";
  }
  streams.out.flush();
  if (const base::Status written = OutputStatus(streams.out); !written.ok()) {
    return Failure(streams, "show", written.Message());
  }
  return kExitOk;
}

}  // namespace

int RunShow(const Invocation& invocation, const Streams& streams) {
  // As any command prints it: Q1238, 1238, 001238 (base/article_number.h).
  int32_t value = 0;
  if (!base::ParseArticleNumber(invocation.operands[0], value)) {
    return UsageError(streams, "show",
                      "the article number is Q and 1 to 6 digits, or the digits, not \"" +
                          intake::Printable(invocation.operands[0]) + "\"");
  }
  const std::string number = std::to_string(value);
  const std::string& dir = invocation.collection;
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection, *invocation.files);
      !opened.ok()) {
    return Failure(streams, "show",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  // The program's own lookup takes the digits as stored; the collection
  // holds them as the source wrote them (42 or 000042), so each form of
  // the value is tried.
  store::ArticleRecord record{};
  bool found = false;
  base::Status status = base::Status::Ok();
  for (const std::string& form : base::NumberForms(value)) {
    status = scan::FindArticle(*collection.table, form, record, found);
    if (!status.ok()) return Failure(streams, "show", status.Message());
    if (found) break;
  }
  if (!found) {
    return Failure(streams, "show",
                   "Document number Q" + number + " does not exist in the database");
  }
  if (invocation.Has("origin")) return ShowOrigin(streams, *collection.table, record);
  ShowOutput output(invocation, streams);
  const scan::ArticleSink sink = [&output](std::string_view bytes) { return output.Write(bytes); };
  status = invocation.Has("body") ? SendBody(*collection.text, record, sink)
                                  : scan::WriteArticleFile(*collection.text, record, sink);
  if (status.ok()) status = output.Finish();
  if (!status.ok()) return Failure(streams, "show", "Q" + number + ": " + status.Message());
  return kExitOk;
}

}  // namespace torvdb
