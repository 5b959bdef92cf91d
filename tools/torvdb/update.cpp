#include "update.h"

#include <set>

#include "build.h"
#include "encoding.h"
#include "known_sources.h"
#include "store/change_outcome.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

}  // namespace

base::Status BeginChange(store::CollectionUpdater& updater, const std::string& dir,
                         KnownSources& known, int32_t& highest_in_use) {
  return updater.Begin(dir, [&](store::Engine& table) {
    RETURN_IF_ERROR(ReadKnownSources(table, known));
    return HighestNumberInUse(table, highest_in_use);
  });
}

base::Status AddPlanned(store::CollectionUpdater& updater, const KnownSources& known,
                        const BuildPlan& articles, const SourceOptions& options,
                        AddCounts& counts) {
  store::NamedWriter* named = updater.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  // A number the plan gives is no longer that of another source it was
  // remembered for: that source is forgotten.
  std::vector<bool> planned(1000000, false);
  for (std::size_t i = 0; i < articles.size(); ++i) {
    planned[static_cast<std::size_t>(articles.number(i))] = true;
  }
  std::vector<std::string> displaced;
  for (const auto& [key, source] : known.by_path) {
    if (planned[static_cast<std::size_t>(source.number)]) displaced.push_back(key);
  }
  for (const std::string& key : displaced) RETURN_IF_ERROR(ForgetSource(*named, key));
  store::ArticleRecord record;
  std::string body;
  KnownSource source;
  int32_t highest = known.highest_given;
  for (std::size_t i = 0; i < articles.size(); ++i) {
    RETURN_IF_ERROR(articles.Read(i, options, record, body, &source));
    // The updater replaces an article of the same number, in whichever
    // form it was stored.
    bool replaced = false;
    RETURN_IF_ERROR(updater.Add(record, body, replaced));
    RETURN_IF_ERROR(RememberSource(*named, articles.Key(i), source));
    highest = std::max(highest, articles.number(i));
    ++(replaced ? counts.replaced : counts.added);
    counts.text_bytes += articles.body_length(i);
  }
  return highest >= 0 ? RememberHighestGiven(*named, highest) : base::Status::Ok();
}

base::Status AddArticles(const std::string& dir, const BuildPlan& articles,
                         const SourceOptions& options, AddCounts& counts,
                         const KnownSources* planned_with, int32_t planned_highest) {
  counts = AddCounts{};
  store::CollectionUpdater updater;
  KnownSources known;
  int32_t highest_in_use = -1;
  RETURN_IF_ERROR(BeginChange(updater, dir, known, highest_in_use));
  // The numbers were given from what the collection held when the sources
  // were read; another change since would make them clash.
  if (planned_with != nullptr && (known != *planned_with || highest_in_use != planned_highest)) {
    return base::Status(base::kDeviceIoError,
                        "the collection changed while the sources were read (run the command "
                        "again)");
  }
  RETURN_IF_ERROR(AddPlanned(updater, known, articles, options, counts));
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
  const base::Status status =
      AddArticles(dir, plan.articles, plan.options, counts, &plan.known, plan.highest_in_use);
  if (!status.ok()) {
    return Failure(streams, "add",
                   Describe(status) + "; " + store::WhatAFailedChangeLeft(dir, Printable(dir)));
  }
  streams.out << "added to " << Printable(dir) << ": " << counts.added
              << (counts.added == 1 ? " new article, " : " new articles, ") << counts.replaced
              << " replaced, " << counts.text_bytes << " bytes of text\n";
  return ReportSkipped(streams, "add", plan,
                       static_cast<std::size_t>(counts.added + counts.replaced));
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
    return Failure(streams, "remove",
                   Describe(status) + "; " + store::WhatAFailedChangeLeft(dir, Printable(dir)));
  }
  streams.out << "removed from " << Printable(dir) << ": " << removed
              << (removed == 1 ? " article" : " articles")
              << " (the text stays in torvdb.dat until torvdb compact)\n";
  return kExitOk;
}

}  // namespace torvdb
