#include "query.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "encoding.h"
#include "match_lines.h"
#include "output.h"
#include "progress.h"
#include "scan/article_file.h"
#include "scan/content_scan.h"
#include "scan/find_article.h"
#include "scan/keyword.h"
#include "scan/matcher.h"
#include "scan/scan.h"
#include "scan/title_scan.h"
#include "source.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace torvdb {
namespace {

// The keywords of one search, in the collection's code page, as the scans
// take them (search::ToolKeyword).
struct Keywords {
  bool by_title = false;
  std::vector<std::string> all;
};

// Title hits of the first keyword that hold the others too, cut at `limit`
// as the scan would cut them.
void KeepTitlesWithAll(const std::vector<std::string>& keywords, const search::ScanLimit& limit,
                       search::HitList& hits, search::ScanOutcome& outcome) {
  std::vector<search::Matcher> others;
  for (std::size_t i = 1; i < keywords.size(); ++i) others.emplace_back(keywords[i]);
  search::HitList kept;
  outcome.matched = outcome.more = 0;
  outcome.over_limit = false;
  for (const store::ArticleRecord& hit : hits) {
    const std::string title = base::UpperCase(store::Text(hit.TITLE));
    if (!std::all_of(others.begin(), others.end(),
                     [&title](const search::Matcher& m) { return m.Contains(title); })) {
      continue;
    }
    if (outcome.matched == limit.keep) {
      ++outcome.more;
      outcome.over_limit = true;
      if (limit.past == search::ScanLimit::Past::kStop) break;
      continue;
    }
    kept.push_back(hit);
    ++outcome.matched;
  }
  hits = std::move(kept);
}

// Runs the program's own scan with `limit` hits kept (0: all of them). Past
// the limit it either counts to the end, so that the notice can say how many
// more there were, or, with `stop`, ends at the first hit past it as the
// program's screens do (the way to time the program's own search).
base::Status Search(store::Collection& collection, const Keywords& keywords, int64_t limit,
                    bool stop, search::HitList& hits, search::ScanOutcome& outcome) {
  const search::ScanLimit scan_limit{
      limit == 0 ? search::ScanLimit::kNone : limit,
      stop ? search::ScanLimit::Past::kStop : search::ScanLimit::Past::kCount};
  if (keywords.by_title) {
    if (keywords.all.size() == 1) {
      return search::ScanTitles(*collection.table, keywords.all[0], scan_limit, {}, hits, outcome);
    }
    // The title scan takes one keyword: the others sift its hits.
    const search::ScanLimit every{search::ScanLimit::kNone, search::ScanLimit::Past::kCount};
    RETURN_IF_ERROR(
        search::ScanTitles(*collection.table, keywords.all[0], every, {}, hits, outcome));
    KeepTitlesWithAll(keywords.all, scan_limit, hits, outcome);
    return base::Status::Ok();
  }
  Progress progress("searching");
  search::ScanProgress report;
  report.percent = [&progress](int percent) { progress.Update(percent, 100); };
  search::ContentScanOptions options;
  options.limit = scan_limit;
  const std::vector<std::string> also(keywords.all.begin() + 1, keywords.all.end());
  options.also = &also;
  return search::ScanContents(*collection.table, *collection.text, keywords.all[0], options, report,
                              hits, outcome);
}

// Reads the keywords of --title or --content; false with `error` set for a
// keyword that is empty or holds a character without a form.
bool ReadKeywords(const Invocation& invocation, Keywords& keywords, std::string& error) {
  keywords.by_title = invocation.values.contains("title");
  const std::string codeset = LocaleCodeset();
  for (const std::string& typed : invocation.All(keywords.by_title ? "title" : "content")) {
    std::string cp437;
    std::string keyword;
    base::Status status = ConvertKeywordToCp437(typed, codeset, cp437);
    if (status.ok()) status = search::ToolKeyword(cp437, keyword);
    if (!status.ok()) {
      error = status.detail();
      return false;
    }
    keywords.all.push_back(std::move(keyword));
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

// Sends the body of `record` as stored to `sink`, search::kArticlePiece
// bytes at a time, so that a long one takes little memory; what lies past
// the end of the file reads as zero bytes, as for the article file.
base::Status SendBody(store::TextFile& text, const store::ArticleRecord& record,
                      const search::ArticleSink& sink) {
  if (record.START < 1 || record.LENGTH < 0) {
    return base::Status(base::kBadRecordNumber, "START " + std::to_string(record.START) +
                                                    ", LENGTH " + std::to_string(record.LENGTH));
  }
  std::string piece;
  for (int64_t done = 0; done < record.LENGTH;) {
    piece.resize(std::min<std::size_t>(search::kArticlePiece,
                                       static_cast<std::size_t>(record.LENGTH - done)));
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
                                 ? std::string(search::kOverLimitMessage)
                                 : "More than " + std::to_string(limit) +
                                       " records matched - only first " + std::to_string(limit) +
                                       " will be shown";
  if (!counted) return notice;
  return notice + " (" + std::to_string(more) + " more; --limit 0 shows all)";
}

// Writes each hit as `format` gives it, with its matching lines under it
// when `lines` asks for them.
base::Status WriteHits(store::Collection& collection, const Keywords& keywords, Format format,
                       std::size_t lines, const search::HitList& hits, std::ostream& out) {
  const std::string codeset = LocaleCodeset();
  RecordWriter writer(format, out, codeset);
  if (lines == 0) {
    for (const store::ArticleRecord& hit : hits) writer.Write(hit);
    return base::Status::Ok();
  }
  std::string_view text;
  RETURN_IF_ERROR(collection.text->View(text));
  std::vector<search::Matcher> matchers;
  for (const std::string& keyword : keywords.all) {
    matchers.emplace_back(keyword, search::Blanks::kAnyRun);
  }
  LineWriter line_writer(format, codeset);
  for (const store::ArticleRecord& hit : hits) {
    const std::size_t begin =
        std::min<std::size_t>(static_cast<std::size_t>(hit.START) - 1, text.size());
    const std::string_view body = text.substr(begin, static_cast<std::size_t>(hit.LENGTH));
    const std::vector<MatchLine> found =
        MatchingLines(body, matchers, lines == kAllLines ? 0 : lines);
    out << line_writer.Hit(writer.Line(hit), hit, found);
  }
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
  int64_t limit = store::kMaxHits;
  if (invocation.values.contains("limit") && !ParseLimit(invocation.Value("limit"), limit)) {
    return usage("--limit wants a whole number (0 for no limit), not \"" +
                 invocation.Value("limit") + "\"");
  }
  const std::string dir = invocation.operands.empty() ? "." : invocation.operands[0];
  if (dir.empty()) return usage("the directory name is empty");
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection); !opened.ok()) {
    Failure(streams, "search", "cannot open the collection in " + dir + ": " + opened.Message());
    return kExitTrouble;
  }

  search::HitList hits;
  search::ScanOutcome outcome;
  const bool stop = invocation.Has("stop-at-limit");
  if (const base::Status searched = Search(collection, keywords, limit, stop, hits, outcome);
      !searched.ok()) {
    Failure(streams, "search", searched.Message());
    return kExitTrouble;
  }
  base::Status written = WriteHits(collection, keywords, format, lines, hits, streams.out);
  streams.out.flush();
  if (written.ok()) written = OutputStatus(streams.out);
  if (!written.ok()) {
    Failure(streams, "search", written.Message());
    return kExitTrouble;
  }
  if (outcome.over_limit) streams.err << OverLimitNotice(limit, outcome.more, !stop) << "\n";
  if (hits.empty()) {
    streams.err << search::kNoMatchMessage << "\n";
    return kExitNoMatch;
  }
  return kExitOk;
}

int RunShow(const Invocation& invocation, const Streams& streams) {
  const std::string& number = invocation.operands[0];
  if (!IsArticleNumber(number)) {
    return UsageError(streams, "show",
                      "the article number is 1 to 6 digits, not \"" + number + "\"");
  }
  const std::string dir = invocation.operands.size() > 1 ? invocation.operands[1] : ".";
  if (dir.empty()) return UsageError(streams, "show", "the directory name is empty");
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection); !opened.ok()) {
    return Failure(streams, "show",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  // The program's own lookup: the number as typed, in stored form.
  store::ArticleRecord record{};
  bool found = false;
  base::Status status = search::FindArticle(*collection.table, number, record, found);
  if (!status.ok()) return Failure(streams, "show", status.Message());
  if (!found) {
    return Failure(streams, "show",
                   "Document number Q" + number + " does not exist in the database");
  }
  const bool utf8 = invocation.Has("utf8");
  TerminalStream terminal(utf8 || LocaleCodeset() == "UTF-8");
  const auto write = [&streams](std::string_view bytes) {
    streams.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return OutputStatus(streams.out);
  };
  const search::ArticleSink sink = [&](std::string_view bytes) {
    const std::string converted = utf8 ? ConvertCp437ToUtf8(bytes) : std::string();
    const std::string_view piece = utf8 ? std::string_view(converted) : bytes;
    return streams.out_is_terminal ? write(terminal.Next(piece)) : write(piece);
  };
  status = invocation.Has("raw") ? SendBody(*collection.text, record, sink)
                                 : search::WriteArticleFile(*collection.text, record, sink);
  if (status.ok() && streams.out_is_terminal) status = write(terminal.Finish());
  if (!status.ok()) return Failure(streams, "show", "Q" + number + ": " + status.Message());
  return kExitOk;
}

}  // namespace torvdb
