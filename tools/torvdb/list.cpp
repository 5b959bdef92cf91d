#include "list.h"

#include <string>

#include "output.h"
#include "store/collection.h"
#include "with_sources.h"

namespace torvdb {

int RunList(const Invocation& invocation, const Streams& streams) {
  Format format = Format::kText;
  if (std::string error; !FormatOption(invocation, format, error)) {
    return UsageError(streams, "list", error);
  }
  const std::string& dir = invocation.collection;
  store::Collection collection;
  if (const base::Status opened = store::OpenCollection(dir, collection, *invocation.files);
      !opened.ok()) {
    return Failure(streams, "list",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  RecordWriter writer(format, streams.out, LocaleCodeset());
  if (const base::Status sources = WithSources(*collection.table, writer); !sources.ok()) {
    return Failure(streams, "list", sources.Message());
  }
  const base::Status walked = store::WalkIndex(*collection.table, store::kProductIdx,
                                               [&](const store::ArticleRecord& record) {
                                                 writer.Write(record);
                                                 // A full disk or a closed pipe: stop there.
                                                 return OutputStatus(streams.out);
                                               });
  if (!walked.ok()) return Failure(streams, "list", walked.Message());
  return kExitOk;
}

}  // namespace torvdb
