#include "update.h"

#include <set>

#include "build.h"
#include "encoding.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

}  // namespace

base::Status AddArticles(const std::string& dir, const BuildPlan& articles,
                         const SourceOptions& options, AddCounts& counts) {
  counts = AddCounts{};
  store::CollectionUpdater updater;
  RETURN_IF_ERROR(updater.Begin(dir));
  store::ArticleRecord record;
  std::string body;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    RETURN_IF_ERROR(articles.Read(i, options, record, body));
    // The updater replaces an article of the same number, in whichever
    // form it was stored.
    bool replaced = false;
    RETURN_IF_ERROR(updater.Add(record, body, replaced));
    ++(replaced ? counts.replaced : counts.added);
    counts.text_bytes += articles.body_length(i);
  }
  return updater.Commit();
}

base::Status RemoveArticles(const std::string& dir, const std::vector<std::string>& numbers,
                            int64_t& removed) {
  removed = 0;
  store::CollectionUpdater updater;
  RETURN_IF_ERROR(updater.Begin(dir));
  std::set<int64_t> done;  // one number named twice is removed once
  for (const std::string& number : numbers) {
    if (!done.insert(std::stoll(number)).second) continue;
    bool found = false;
    RETURN_IF_ERROR(updater.Remove(number, found));
    if (!found) {
      return base::Status(base::kNoCurrentRecord,
                          "no article Q" + number + " in the collection in " + dir);
    }
    ++removed;
  }
  return updater.Commit();
}

int RunAdd(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  if (const int planned = PlanSources(invocation, streams, "add", "nothing was changed", plan);
      planned != kExitOk) {
    return planned;
  }
  const std::string& dir = plan.dir;
  AddCounts counts;
  const base::Status status = AddArticles(dir, plan.articles, plan.options, counts);
  if (!status.ok()) {
    return Failure(
        streams, "add",
        Describe(status) + "; the collection in " + Printable(dir) + " was left as it was");
  }
  streams.out << "added to " << Printable(dir) << ": " << counts.added
              << (counts.added == 1 ? " new article, " : " new articles, ") << counts.replaced
              << " replaced, " << counts.text_bytes << " bytes of text\n";
  return kExitOk;
}

int RunRemove(const Invocation& invocation, const Streams& streams) {
  const std::string dir = invocation.Value("out", ".");
  if (dir.empty()) return UsageError(streams, "remove", "the directory name is empty");
  for (const std::string& number : invocation.operands) {
    if (!IsArticleNumber(number)) {
      return UsageError(streams, "remove",
                        "\"" + Printable(number) + "\" is not an article number (1 to 6 digits)");
    }
  }
  int64_t removed = 0;
  const base::Status status = RemoveArticles(dir, invocation.operands, removed);
  if (!status.ok()) {
    return Failure(
        streams, "remove",
        Describe(status) + "; the collection in " + Printable(dir) + " was left as it was");
  }
  streams.out << "removed from " << Printable(dir) << ": " << removed
              << (removed == 1 ? " article" : " articles")
              << " (the text stays in torvdb.dat until torvdb compact)\n";
  return kExitOk;
}

}  // namespace torvdb
