#include "update.h"

#include <set>

#include "build.h"
#include "encoding.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

// Every stored NUM that means the number `digits`: a collection keeps the
// digits as written, and 42, 042 ... 000042 are all Q42 to a reader.
std::vector<std::string> StoredForms(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  const std::string value = first == std::string::npos ? "0" : digits.substr(first);
  std::vector<std::string> forms;
  for (std::string form = value; form.size() <= kMaxNumberDigits; form.insert(0, 1, '0')) {
    forms.push_back(store::NumKey(form));
  }
  return forms;
}

base::Status RemoveEveryForm(store::CollectionUpdater& updater, const std::string& digits,
                             bool& found) {
  found = false;
  for (const std::string& form : StoredForms(digits)) {
    bool one = false;
    RETURN_IF_ERROR(updater.Remove(form, one));
    found = found || one;
  }
  return base::Status::Ok();
}

std::string Describe(const base::Status& status) {
  return Printable(status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                           : status.Message());
}

}  // namespace

base::Status AddArticles(const std::string& dir, const std::vector<ArticleSource>& articles,
                         const SourceOptions& options, AddCounts& counts) {
  counts = AddCounts{};
  store::CollectionUpdater updater;
  RETURN_IF_ERROR(updater.Begin(dir));
  std::string body;
  for (const ArticleSource& source : articles) {
    RETURN_IF_ERROR(ReadArticleBody(source, options, body));
    const Article& a = source.article;
    bool replaced = false;
    RETURN_IF_ERROR(RemoveEveryForm(updater, a.number, replaced));
    bool ignored = false;
    RETURN_IF_ERROR(updater.Add(store::MakeRecord(a.number, a.title, a.product, a.version, a.os, 0, 0),
                                body, ignored));
    ++(replaced ? counts.replaced : counts.added);
    counts.text_bytes += source.body_length;
  }
  return updater.Commit();
}

base::Status RemoveArticles(const std::string& dir, const std::vector<std::string>& numbers,
                            int64_t& removed) {
  removed = 0;
  store::CollectionUpdater updater;
  RETURN_IF_ERROR(updater.Begin(dir));
  std::set<std::string> done;  // one number named twice is removed once
  for (const std::string& number : numbers) {
    if (!done.insert(StoredForms(number).front()).second) continue;
    bool found = false;
    RETURN_IF_ERROR(RemoveEveryForm(updater, number, found));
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
    return Failure(streams, "add",
                   Describe(status) + "; the collection in " + Printable(dir) +
                       " was left as it was");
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
    return Failure(streams, "remove",
                   Describe(status) + "; the collection in " + Printable(dir) +
                       " was left as it was");
  }
  streams.out << "removed from " << Printable(dir) << ": " << removed
              << (removed == 1 ? " article" : " articles")
              << " (the text stays in torvdb.dat until torvdb compact)\n";
  return kExitOk;
}

}  // namespace torvdb
