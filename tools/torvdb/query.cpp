#include "query.h"

#include "base/text.h"
#include "progress.h"
#include "search/article_file.h"
#include "search/content_scan.h"
#include "search/find_article.h"
#include "search/keyword.h"
#include "search/scan.h"
#include "search/title_scan.h"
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

int RunSearch(const Invocation& invocation, const Streams& streams) {
  const bool by_title = invocation.values.contains("title");
  const bool by_content = invocation.values.contains("content");
  if (by_title == by_content) {
    return UsageError(streams, "search", "give exactly one of --title and --content");
  }
  std::string keyword;
  const base::Status valid =
      search::Keyword(invocation.Value(by_title ? "title" : "content"), keyword);
  if (!valid.ok()) return UsageError(streams, "search", valid.detail());
  const std::string dir = invocation.operands.empty() ? "." : invocation.operands[0];
  if (dir.empty()) return UsageError(streams, "search", "the directory name is empty");
  if (const base::Status opened = OpenArticleStore(dir); !opened.ok()) {
    return Failure(streams, "search",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }

  search::HitList hits;
  search::ScanOutcome outcome;
  base::Status scanned;
  if (by_title) {
    scanned = search::ScanTitles(*store::ArticleTable, keyword, {}, {}, hits, outcome);
  } else {
    Progress progress("searching");
    search::ScanProgress report;
    report.percent = [&progress](int percent) { progress.Update(percent, 100); };
    scanned = search::ScanContents(*store::ArticleTable, *store::ArticleText, keyword, {}, report,
                                   hits, outcome);
  }
  if (!scanned.ok()) return Failure(streams, "search", scanned.Message());

  for (const store::ArticleRecord& hit : hits) {
    streams.out << "Q" << base::Trim(store::Text(hit.NUM)) << "\t"
                << base::Trim(store::Text(hit.TITLE)) << "\n";
  }
  if (outcome.over_limit) streams.out << search::kOverLimitMessage << "\n";
  if (outcome.matched == 0) streams.err << search::kNoMatchMessage << "\n";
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
  store::ArticleRecord record{};
  bool found = false;
  base::Status status = search::FindArticle(*store::ArticleTable, number, record, found);
  if (!status.ok()) return Failure(streams, "show", status.Message());
  if (!found) {
    return Failure(streams, "show",
                   "Document number Q" + number + " does not exist in the database");
  }
  status = search::WriteArticleFile(
      *store::ArticleText, record, [&streams](std::string_view bytes) {
        streams.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return streams.out ? base::Status::Ok()
                           : base::Status(base::kDeviceIoError, "standard output");
      });
  if (!status.ok()) return Failure(streams, "show", "Q" + number + ": " + status.Message());
  return kExitOk;
}

}  // namespace torvdb
