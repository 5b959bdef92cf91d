#include "compact.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/article_number.h"
#include "base/text.h"
#include "intake/encoding.h"
#include "intake/known_sources.h"
#include "interrupt.h"
#include "store/change_outcome.h"
#include "store/collection.h"
#include "store/record.h"
#include "store/salvage.h"
#include "store/signal_block.h"
#include "store/temporary_sweep.h"
#include "store/title_index_writer.h"

namespace torvdb {
namespace {

// The number's value, as the build orders articles.
int64_t NumberValue(const store::ArticleRecord& record) {
  return base::NumberValue(store::Text(record.NUM));
}

// The records of NumIdx in the order a build adds articles: by number
// value, equal values in NumIdx's order. NumIdx already holds them so
// whenever every NUM has one stored form (as torvdb writes it); otherwise
// the order is sorted as (value, place) pairs and the records read in
// windows of a fixed size, a walk each. Never are all records held at once.
constexpr std::size_t kWindowRecords = 100000;

// Whether NumIdx of `table` lies in number-value order: only its NUMs read,
// inside the engine's walk.
base::Status NumIdxInValueOrder(store::Engine& table, bool& sorted) {
  struct Order {
    bool sorted = true;
    bool any = false;
    int64_t last = 0;
  } order;
  const auto note = [](void* context, const char* text, size_t length) {
    Order& o = *static_cast<Order*>(context);
    const int64_t value = base::NumberValue(std::string_view(text, length));
    o.sorted = o.sorted && (!o.any || o.last <= value);
    o.any = true;
    o.last = value;
    return o.sorted ? 0 : 1;
  };
  int column = 0;
  RETURN_IF_ERROR(table.BindColumn("NUM", column));
  RETURN_IF_ERROR(table.SelectIndex(store::kNumIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  uint64_t moved = 0;
  bool found = false;
  RETURN_IF_ERROR(table.FindWhere(column, store::ColumnTest{note, &order},
                                  std::numeric_limits<uint64_t>::max(), moved, found));
  sorted = order.sorted;
  return base::Status::Ok();
}

base::Status WalkInNumberOrder(
    store::Engine& table, const std::function<base::Status(const store::ArticleRecord&)>& visit) {
  bool in_order = false;
  RETURN_IF_ERROR(NumIdxInValueOrder(table, in_order));
  if (in_order) return store::WalkIndex(table, store::kNumIdx, visit);
  std::vector<std::pair<int64_t, uint64_t>> order;  // (value, place in NumIdx)
  bool sorted = true;
  const auto note = [&](const store::ArticleRecord& record) {
    const int64_t value = NumberValue(record);
    sorted = sorted && (order.empty() || order.back().first <= value);
    order.emplace_back(value, order.size());
    return base::Status::Ok();
  };
  RETURN_IF_ERROR(store::WalkIndex(table, store::kNumIdx, note));
  if (sorted) return store::WalkIndex(table, store::kNumIdx, visit);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<store::ArticleRecord> window;
  std::vector<std::pair<uint64_t, std::size_t>> wanted;  // (place, slot), by place
  for (std::size_t from = 0; from < order.size(); from += kWindowRecords) {
    const std::size_t count = std::min(kWindowRecords, order.size() - from);
    wanted.clear();
    for (std::size_t i = 0; i < count; ++i) wanted.emplace_back(order[from + i].second, i);
    std::sort(wanted.begin(), wanted.end());
    window.assign(count, store::ArticleRecord{});
    uint64_t place = 0;
    std::size_t next = 0;
    const auto take = [&](const store::ArticleRecord& r) {
      if (next < wanted.size() && wanted[next].first == place) window[wanted[next++].second] = r;
      ++place;
      return base::Status::Ok();
    };
    RETURN_IF_ERROR(store::WalkIndex(table, store::kNumIdx, take));
    for (const store::ArticleRecord& record : window) RETURN_IF_ERROR(visit(record));
  }
  return base::Status::Ok();
}

}  // namespace

// What one thread reads handed to the one that writes it, in batches, a
// few batches at most waiting: the walks of the old table run beside the
// writes of the new one.
template <typename Item>
class Feed {
 public:
  // The reader's side: false once the writer stopped taking.
  bool Put(const Item& item) {
    filling_.push_back(item);
    if (filling_.size() < kBatch) return true;
    return Hand();
  }
  // The reader's end, after its last Put.
  void Close() {
    Hand();
    const std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
  }
  // The writer's side: the next batch, false past the last.
  bool Take(std::vector<Item>& batch) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !ready_.empty() || closed_; });
    if (ready_.empty()) return false;
    batch = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
  }
  // The writer takes no more: the reader's Put fails from now.
  void Stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr std::size_t kBatch = 4096;
  static constexpr std::size_t kWaiting = 4;

  bool Hand() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return ready_.size() < kWaiting || stopped_; });
    if (stopped_) return false;
    if (!filling_.empty()) ready_.push_back(std::move(filling_));
    filling_ = {};
    changed_.notify_all();
    return true;
  }

  std::vector<Item> filling_;  // the reader's own
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<Item>> ready_;
  bool closed_ = false;
  bool stopped_ = false;
};

// An entry of a named database of what the collection remembers of its
// sources, in the old table's map (valid while it is open).
struct KnownEntry {
  std::string_view database;
  store::NamedEntry entry;
};

// Writes what `feed` hands over with `write` until the reader ends or a
// write fails; then the reader may put no more.
template <typename Item, typename Write>
base::Status Drain(Feed<Item>& feed, Write write) {
  base::Status written;
  std::vector<Item> batch;
  while (written.ok() && feed.Take(batch)) {
    for (const Item& item : batch) {
      written = write(item);
      if (!written.ok()) break;
    }
  }
  feed.Stop();
  return written;
}

// Copies the articles of `collection` (records, bodies) and what it
// remembers of its sources into `builder`.
base::Status CopyArticles(store::Collection& collection, store::CollectionBuilder& builder) {
  // The bodies are copied from the text in the order they lie (the number
  // order a build writes them in), those back to back in long pieces
  // inside the kernel; the map gives the new text's first and last bytes.
  std::string_view text;
  RETURN_IF_ERROR(collection.text->View(text));
  const auto add = [&](const store::ArticleRecord& record) {
    const std::size_t length = static_cast<std::size_t>(std::max<int32_t>(record.LENGTH, 0));
    const std::size_t start = static_cast<std::size_t>(std::max<int32_t>(record.START - 1, 0));
    // Every body lies inside the text, or the check refuses the collection
    // (and its words are the ones given).
    if (record.START < 1 || start > text.size() || length > text.size() - start) {
      return base::Status(base::kCollectionDamaged,
                          "a body at position " + std::to_string(record.START) + ", " +
                              std::to_string(record.LENGTH) + " bytes long");
    }
    return builder.AddFrom(record, text.substr(start, length), *collection.text,
                           static_cast<int64_t>(start));
  };
  // The records are read on a thread of their own, and then what the
  // collection remembers of its sources, which goes with its articles; the
  // first failure in their order, of a read or of a write, is the one told.
  Feed<store::ArticleRecord> records;
  Feed<KnownEntry> known;
  base::Status walked;
  base::Status remembered;
  std::jthread reader;
  {
    const store::SignalBlock hold;
    reader = std::jthread([&] {
      const auto stopped = [] {
        return base::Status(base::kIllegalFunctionCall, "the copy stopped");
      };
      walked = WalkInNumberOrder(*collection.table, [&](const store::ArticleRecord& record) {
        return records.Put(record) ? base::Status::Ok() : stopped();
      });
      records.Close();
      if (!walked.ok()) return known.Close();
      for (const std::string_view database : intake::kKnownSourceDatabases) {
        remembered = store::WalkNamed(*collection.table, database, [&](const store::NamedEntry& e) {
          return known.Put(KnownEntry{database, e}) ? base::Status::Ok() : stopped();
        });
        if (!remembered.ok()) break;
      }
      known.Close();
    });
  }
  // Once a write failed, the reader puts no more and ends.
  base::Status written = Drain(records, add);
  store::NamedWriter* named = builder.named();
  if (written.ok() && named == nullptr) {
    written = base::Status(base::kFeatureUnavailable, "no named databases");
  }
  if (written.ok()) {
    written = Drain(known, [&](const KnownEntry& item) {
      return named->PutNamed(item.database, item.entry.key, item.entry.value);
    });
  }
  known.Stop();
  reader.join();
  RETURN_IF_ERROR(written);
  RETURN_IF_ERROR(walked);
  return remembered;
}

base::Status CompactCollection(platform::FileSystem& fs, const std::string& dir,
                               CompactCounts& counts) {
  counts = CompactCounts{};
  store::CollectionLock lock(fs);
  RETURN_IF_ERROR(lock.Acquire(dir));
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection, fs));
  RETURN_IF_ERROR(collection.text->Length(counts.text_before));

  store::CollectionBuilder builder({}, fs);
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.BeginCheckedByCaller(dir));
  // A damaged collection is refused whole, not rebuilt from what reads: the
  // check every writer makes runs beside the copy, which reaches no file of
  // the collection before the check passed (Commit), and where the check
  // refuses, its words are the ones given, whatever the copy met.
  // (The helper threads hold off the signals the interrupt guard takes, so
  // those reach this thread, which holds them off through the swap.)
  base::Status checked;
  store::TitleIndexSpool titles;
  base::Status spooled;
  std::jthread check;
  std::jthread spool;
  {
    const store::SignalBlock hold;
    check =
        std::jthread([&] { checked = store::CheckBeforeWriting(dir, store::Replaces::kYes, fs); });
    // The title index's rows, in the order of the old ProductIdx, which the
    // new one keeps, read beside the copy too.
    spool = std::jthread([&] { spooled = titles.Spool(store::Shown(dir), fs); });
  }
  const base::Status copied = CopyArticles(collection, builder);
  check.join();
  spool.join();
  RETURN_IF_ERROR(checked);
  RETURN_IF_ERROR(copied);
  store::RemoveAbandonedTemporaryFiles(store::Shown(dir), fs);
  // Should the spool have failed, the index is written from the new table.
  if (spooled.ok()) {
    builder.WriteTitleIndexWith([&](store::NamedWriter& named, const store::TextBinding& binding) {
      return titles.Write(named, binding);
    });
  }
  counts.articles = builder.record_count();
  counts.text_after = builder.text_length();
  return builder.Commit(&lock);
}

// --salvage: the new collection from what of the old reads, and the list
// of what it left out.
int RunSalvage(const std::string& dir, const Streams& streams) {
  store::SalvageReport report;
  store::CollectionBuilder builder;
  const InterruptGuard guard(builder);
  const base::Status status = store::SalvageCollection(dir, builder, report);
  if (!status.ok()) {
    return Failure(streams, "compact",
                   intake::Printable(status.Message()) + "; " +
                       store::WhatAFailedChangeLeft(dir, intake::Printable(dir)));
  }
  for (const std::string& lost : report.lost) {
    streams.err << "torvdb compact: left out: " << intake::Printable(lost) << "\n";
  }
  streams.out << "salvaged " << intake::Printable(dir) << ": " << report.articles
              << (report.articles == 1 ? " article, " : " articles, ") << report.sources
              << (report.sources == 1 ? " remembered source, " : " remembered sources, ")
              << report.text_after << " bytes of text (" << report.text_before << " before); "
              << report.lost.size() << " left out\n";
  return kExitOk;
}

int RunCompact(const Invocation& invocation, const Streams& streams) {
  const std::string& dir = invocation.collection;
  if (invocation.Has("salvage")) return RunSalvage(dir, streams);
  CompactCounts counts;
  const base::Status status = CompactCollection(*invocation.files, dir, counts);
  if (!status.ok()) {
    const std::string text =
        status.detail().empty() ? std::string(base::ErrorText(status.code())) : status.Message();
    return Failure(
        streams, "compact",
        intake::Printable(text) + "; " + store::WhatAFailedChangeLeft(dir, intake::Printable(dir)));
  }
  streams.out << "compacted " << intake::Printable(dir) << ": " << counts.articles
              << (counts.articles == 1 ? " article, " : " articles, ") << counts.text_after
              << " bytes of text (" << counts.text_before << " before)\n";
  return kExitOk;
}

}  // namespace torvdb
