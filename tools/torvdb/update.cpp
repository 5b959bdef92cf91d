#include "update.h"

#include <set>

#include "base/article_number.h"
#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {

base::Status RemoveArticles(platform::FileSystem& fs, const std::string& dir,
                            const std::vector<std::string>& numbers, int64_t& removed) {
  removed = 0;
  store::CollectionUpdater updater({}, fs);
  RETURN_IF_ERROR(updater.Begin(dir));
  std::set<int32_t> done;  // one number named twice is removed once
  for (const std::string& number : numbers) {
    if (!done.insert(base::NumberValue(number)).second) continue;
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

int RunRemove(const Invocation& invocation, const Streams& streams) {
  const std::string& dir = invocation.collection;
  // As any command prints them: Q1238, 1238, 001238 (base/article_number.h).
  std::vector<std::string> numbers;
  for (const std::string& named : invocation.operands) {
    int32_t value = 0;
    if (!base::ParseArticleNumber(named, value)) {
      return UsageError(streams, "remove",
                        "\"" + intake::Printable(named) +
                            "\" is not an article number (Q and 1 to 6 digits, or the digits)");
    }
    numbers.push_back(std::to_string(value));
  }
  int64_t removed = 0;
  const base::Status status = RemoveArticles(*invocation.files, dir, numbers, removed);
  if (!status.ok()) {
    return FailChange(streams, "remove", status, dir);
  }
  streams.out << "removed from " << intake::Printable(dir) << ": " << removed
              << (removed == 1 ? " article" : " articles")
              << " (the text stays in torvdb.dat until torvdb compact)\n";
  return kExitOk;
}

}  // namespace torvdb
