#include "compact.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "encoding.h"
#include "interrupt.h"
#include "known_sources.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

// The number's value, as the build orders articles.
int64_t NumberValue(const store::ArticleRecord& record) {
  int64_t value = 0;
  for (const char c : record.NUM) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

base::Status CompactCollection(const std::string& dir, CompactCounts& counts) {
  counts = CompactCounts{};
  store::CollectionLock lock;
  RETURN_IF_ERROR(lock.Acquire(dir));
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection));
  // A damaged collection is refused whole, not rebuilt from what reads.
  RETURN_IF_ERROR(collection.table->VerifyWhole());
  std::vector<store::ArticleRecord> records;
  RETURN_IF_ERROR(store::WalkIndex(*collection.table, store::kNumIdx,
                                   [&](const store::ArticleRecord& record) {
                                     records.push_back(record);
                                     return base::Status::Ok();
                                   }));
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return NumberValue(a) < NumberValue(b);
  });
  RETURN_IF_ERROR(collection.text->Length(counts.text_before));

  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  std::string body;
  for (const store::ArticleRecord& record : records) {
    body.assign(static_cast<std::size_t>(std::max<int32_t>(record.LENGTH, 0)), '\0');
    // A body that runs past the end comes back with zero bytes, as every
    // reader of the collection sees it.
    RETURN_IF_ERROR(collection.text->Read(record.START, body));
    RETURN_IF_ERROR(builder.Add(record, body));
  }
  // What the collection remembers of its sources goes with its articles.
  RETURN_IF_ERROR(CopyKnownSources(*collection.table, builder.named()));
  counts.articles = builder.record_count();
  counts.text_after = builder.text_length();
  return builder.Commit(&lock);
}

int RunCompact(const Invocation& invocation, const Streams& streams) {
  const std::string dir = invocation.operands.empty() ? "." : invocation.operands.front();
  CompactCounts counts;
  const base::Status status = CompactCollection(dir, counts);
  if (!status.ok()) {
    const std::string text = status.detail().empty() ? std::string(base::ErrorText(status.code()))
                                                     : status.Message();
    return Failure(streams, "compact",
                   Printable(text) + "; the collection in " + Printable(dir) +
                       " was left as it was");
  }
  streams.out << "compacted " << Printable(dir) << ": " << counts.articles
              << (counts.articles == 1 ? " article, " : " articles, ") << counts.text_after
              << " bytes of text (" << counts.text_before << " before)\n";
  return kExitOk;
}

}  // namespace torvdb
