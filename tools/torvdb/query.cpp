#include "query.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "encoding.h"
#include "output.h"
#include "progress.h"
#include "search/article_file.h"
#include "search/content_search.h"
#include "search/keyword.h"
#include "search/retrieve.h"
#include "search/scan.h"
#include "search/title_search.h"
#include "source.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace torvdb {

base::Status OpenArticleStore(const std::string& dir) {
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection));
  store::ArticleTable = std::move(collection.table);
  store::ArticleText = std::move(collection.text);
  return base::Status::Ok();
}

namespace {

// What a search found, cut to the limit the command line asked for.
struct Hits {
  std::vector<store::ArticleRecord> records;  // the hits shown, in the program's order
  int64_t beyond = 0;                         // hits past the limit that were counted
  bool more_than_counted = false;             // the scan stopped before counting them all
};

base::Status Search(bool by_title, const std::string& keyword, int64_t limit, Hits& hits) {
  search::ScanOutcome outcome;
  base::Status scanned;
  if (by_title) {
    scanned = search::ScanTitles(keyword, {}, outcome);
  } else {
    Progress progress("searching");
    search::ScanProgress report;
    report.percent = [&progress](int percent) { progress.Update(percent, 100); };
    scanned = search::ScanContents(keyword, report, outcome);
  }
  RETURN_IF_ERROR(scanned);
  const int64_t shown = limit == 0 ? outcome.matched : std::min<int64_t>(limit, outcome.matched);
  for (int64_t slot = 1; slot <= shown; ++slot) {
    hits.records.push_back(store::Results[static_cast<std::size_t>(slot)]);
  }
  hits.beyond = outcome.matched - shown;
  hits.more_than_counted = outcome.over_limit;
  return base::Status::Ok();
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
// many more there were.
std::string OverLimitNotice(int64_t limit, const Hits& hits) {
  std::string notice = limit == store::kMaxHits ? std::string(search::kOverLimitMessage)
                                                : "More than " + std::to_string(limit) +
                                                      " records matched - only first " +
                                                      std::to_string(limit) + " will be shown";
  // Until the scan counts past its limit, a stop there leaves "at least".
  notice += hits.more_than_counted ? " (at least " + std::to_string(hits.beyond + 1) + " more"
                                   : " (" + std::to_string(hits.beyond) + " more";
  return notice + "; --limit 0 shows all)";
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
  std::string keyword;
  const base::Status valid =
      search::Keyword(invocation.Value(by_title ? "title" : "content"), keyword);
  if (!valid.ok()) return usage(valid.detail());
  Format format = Format::kText;
  if (std::string error; !FormatOption(invocation, format, error)) return usage(error);
  int64_t limit = store::kMaxHits;
  if (invocation.values.contains("limit") && !ParseLimit(invocation.Value("limit"), limit)) {
    return usage("--limit wants a whole number (0 for no limit), not \"" +
                 invocation.Value("limit") + "\"");
  }
  const std::string dir = invocation.operands.empty() ? "." : invocation.operands[0];
  if (dir.empty()) return usage("the directory name is empty");
  if (const base::Status opened = OpenArticleStore(dir); !opened.ok()) {
    Failure(streams, "search", "cannot open the collection in " + dir + ": " + opened.Message());
    return kExitTrouble;
  }

  Hits hits;
  if (const base::Status searched = Search(by_title, keyword, limit, hits); !searched.ok()) {
    Failure(streams, "search", searched.Message());
    return kExitTrouble;
  }
  RecordWriter writer(format, streams.out, LocaleCodeset());
  for (const store::ArticleRecord& hit : hits.records) writer.Write(hit);
  streams.out.flush();
  if (!streams.out) {
    Failure(streams, "search", "cannot write the output");
    return kExitTrouble;
  }
  if (hits.beyond > 0 || hits.more_than_counted) {
    streams.err << OverLimitNotice(limit, hits) << "\n";
  }
  if (hits.records.empty()) {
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
  if (const base::Status opened = OpenArticleStore(dir); !opened.ok()) {
    return Failure(streams, "show",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  // The program's own lookup: the number as typed, in stored form.
  bool found = false;
  base::Status status = search::FindArticle(number, found);
  if (!status.ok()) return Failure(streams, "show", status.Message());
  if (!found) {
    return Failure(streams, "show",
                   "Document number Q" + number + " does not exist in the database");
  }
  const store::ArticleRecord record = store::CurrentRecord;
  const bool utf8 = invocation.Has("utf8");
  TerminalStream terminal(utf8 || LocaleCodeset() == "UTF-8");
  const auto write = [&streams](std::string_view bytes) {
    streams.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return streams.out ? base::Status::Ok() : base::Status(base::kDeviceIoError, "standard output");
  };
  const search::ArticleSink sink = [&](std::string_view bytes) {
    const std::string converted = utf8 ? ConvertCp437ToUtf8(bytes) : std::string();
    const std::string_view piece = utf8 ? std::string_view(converted) : bytes;
    return streams.out_is_terminal ? write(terminal.Next(piece)) : write(piece);
  };
  status = invocation.Has("raw") ? SendBody(*store::ArticleText, record, sink)
                                 : search::WriteArticleFile(*store::ArticleText, record, sink);
  if (status.ok() && streams.out_is_terminal) status = write(terminal.Finish());
  if (!status.ok()) return Failure(streams, "show", "Q" + number + ": " + status.Message());
  return kExitOk;
}

}  // namespace torvdb
