#include "isam/index_build.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "isam/failure.h"
#include "isam/sorted_runs.h"

namespace torvisam {
namespace {

using sorted_runs::MergeRuns;
using sorted_runs::Run;
using sorted_runs::RunWriter;
using sorted_runs::SpillFile;

// Records read per piece of an index that is in insertion order already.
constexpr size_t kPieceRecords = size_t{1} << 16;
// The least each run being merged is read through, so that a merge reads
// the file in long pieces; the budget over it is how many runs one merge
// takes (more runs are merged in rounds).
constexpr size_t kMinRunBuffer = size_t{64} << 10;
// Sorted entries go to the temporary file through a buffer of this size.
constexpr size_t kWriteBuffer = size_t{1} << 20;
// A run is sorted in parts on several threads, and a large index's runs
// are made on several, when each part, or each thread's share of the
// records, has at least this many entries; at most this many threads.
constexpr size_t kMinSortPart = size_t{1} << 12;
constexpr size_t kMaxSortThreads = 8;

// Starts `work` on a thread of `threads` that holds off the signals a
// program takes to stop; false, with nothing run, where none can be had.
template <typename Work>
bool MakeBeside(std::vector<std::jthread>& threads, Work work) {
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  bool made = true;
  try {
    threads.emplace_back(work);
  } catch (const std::system_error&) {
    made = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return made;
}

// Runs `work` on a thread of `threads`, or here when no thread can be had.
template <typename Work>
void RunBeside(std::vector<std::jthread>& threads, Work work) {
  if (!MakeBeside(threads, work)) work();
}

// The CPUs this process may run on, as far as the sort uses them.
size_t SortThreads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp<size_t>(static_cast<size_t>(CPU_COUNT(&set)), 1, kMaxSortThreads);
}

size_t SortMemory() {
  const char* text = getenv(kSortMemoryVariable);
  if (text == nullptr || *text < '0' || *text > '9') return kDefaultSortMemory;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value == 0) return kDefaultSortMemory;
  return static_cast<size_t>(value);
}

template <typename T>
bool Allocate(std::vector<T>& v, size_t n) {
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

template <typename T>
void Release(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Calls visit(id, record) for each record from id `from` on, in id order,
// until it returns false or the table ends. The cursor is closed on return.
template <typename Visit>
int ScanRecords(MDB_txn* txn, MDB_dbi records, uint64_t from, const std::string& database,
                Visit visit) {
  MDB_cursor* cursor = nullptr;
  int rc = mdb_cursor_open(txn, records, &cursor);
  if (rc != 0) return FromLmdb(rc, database);
  char id[kIdLength];
  PutBigEndian(from, id);
  MDB_val k = Val(id, sizeof id);
  MDB_val v;
  for (rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE); rc == 0;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    if (!visit(GetBigEndian(static_cast<const char*>(k.mv_data)),
               static_cast<const char*>(v.mv_data))) {
      break;
    }
  }
  mdb_cursor_close(cursor);
  if (rc != 0 && rc != MDB_NOTFOUND) return FromLmdb(rc, database);
  return kOk;
}

// Whether every key under `def` is greater than the one of the record
// before it; stops at the first that is not.
int InInsertionOrder(MDB_txn* txn, MDB_dbi records, uint64_t count, const IndexDef& def,
                     const std::string& database, bool& in_order) {
  const size_t key_length = def.key_length + kIdLength;
  std::vector<char> previous(key_length), current(key_length);
  uint64_t seen = 0;
  in_order = true;
  return ScanRecords(txn, records, 1, database, [&](uint64_t id, const char* record) {
    if (seen == count) return false;
    BuildKey(def, record, id, current.data());
    if (seen > 0 && std::memcmp(previous.data(), current.data(), key_length) > 0) {
      in_order = false;
      return false;
    }
    previous.swap(current);
    ++seen;
    return true;
  });
}

// One scan for an index whose keys may be in insertion order and fit the
// budget: gathers every key while checking the order, so that when both
// hold the keys are appended from memory and the table is read once.
// `in_order` false when a key is not greater than the one before;
// `gathered` false when the keys would pass `memory` (or the memory cannot
// be had): the keys are then not kept, and the order is as far as read.
int GatherInOrder(MDB_txn* txn, MDB_dbi records, uint64_t count, const IndexDef& def,
                  const std::string& database, size_t memory, std::vector<char>& keys,
                  bool& in_order, bool& gathered) {
  const size_t key_length = def.key_length + kIdLength;
  in_order = true;
  gathered =
      count <= memory / key_length && Allocate(keys, static_cast<size_t>(count) * key_length);
  if (!gathered) return InInsertionOrder(txn, records, count, def, database, in_order);
  uint64_t seen = 0;
  const int code = ScanRecords(txn, records, 1, database, [&](uint64_t id, const char* record) {
    if (seen == count) return false;
    char* key = keys.data() + static_cast<size_t>(seen) * key_length;
    BuildKey(def, record, id, key);
    if (seen > 0 && std::memcmp(key - key_length, key, key_length) > 0) {
      in_order = false;
      return false;
    }
    ++seen;
    return true;
  });
  if (code != kOk) return code;
  // Fewer records than counted: the pieces below read what there is.
  if (!in_order || seen != count) {
    gathered = false;
    Release(keys);
  }
  return kOk;
}

// Appends the keys of an index in insertion order as a piece at a time is
// read from the table; no cursor stays open while the pieces are appended.
int AppendInOrder(IndexSink& sink, MDB_dbi records, uint64_t count, const IndexDef& def,
                  MDB_dbi index, const std::string& database, size_t memory) {
  const size_t key_length = def.key_length + kIdLength;
  const size_t piece = std::clamp<size_t>(memory / key_length, 1, kPieceRecords);
  std::vector<char> keys;
  if (!Allocate(keys, static_cast<size_t>(std::min<uint64_t>(piece, count)) * key_length)) {
    return Fail(kOutOfMemory, "keys of an index of " + database);
  }
  uint64_t done = 0;
  uint64_t next_id = 1;
  while (done < count) {
    size_t n = 0;
    int code = ScanRecords(sink.Transaction(), records, next_id, database,
                           [&](uint64_t id, const char* record) {
                             if (n == piece || done + n == count) return false;
                             BuildKey(def, record, id, keys.data() + n * key_length);
                             next_id = id + 1;
                             ++n;
                             return true;
                           });
    if (code != kOk) return code;
    if (n == 0) break;  // fewer records than counted
    for (size_t i = 0; i < n; ++i) {
      code = sink.Append(index, Val(keys.data() + i * key_length, key_length), Val("", 0));
      if (code != kOk) return code;
    }
    done += n;
  }
  return kOk;
}

// Entries handed in blocks from the thread that merges them to the one
// that appends them, a few blocks at most on their way.
class EntryHandoff {
 public:
  EntryHandoff(size_t entry_length, size_t block_entries)
      : entry_length_(entry_length), block_entries_(block_entries) {}

  // The merger's side: kOk, or kIllegalFunctionCall once the appender
  // stopped taking.
  int Put(const char* entry) {
    filling_.insert(filling_.end(), entry, entry + entry_length_);
    if (filling_.size() < block_entries_ * entry_length_) return kOk;
    return Hand() ? kOk : kIllegalFunctionCall;
  }
  // The merger's end: its result, and its words where it failed.
  void Close(int code, std::string words) {
    if (code == kOk) Hand();
    const std::lock_guard<std::mutex> hold(lock_);
    code_ = code;
    words_ = std::move(words);
    closed_ = true;
    changed_.notify_all();
  }
  // The appender's side: the next block, false past the last.
  bool Take(std::vector<char>& block) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return !ready_.empty() || closed_; });
    if (ready_.empty()) return false;
    block.swap(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
  }
  void Stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    changed_.notify_all();
  }
  // After the merger ended: its result, with last_error set here.
  int Result() {
    const std::lock_guard<std::mutex> hold(lock_);
    return code_ == kOk ? kOk : Fail(code_, words_);
  }

 private:
  static constexpr size_t kWaiting = 3;

  bool Hand() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return ready_.size() < kWaiting || stopped_; });
    if (stopped_) return false;
    if (!filling_.empty()) ready_.push_back(std::move(filling_));
    filling_ = {};
    filling_.reserve(block_entries_ * entry_length_);
    changed_.notify_all();
    return true;
  }

  size_t entry_length_;
  size_t block_entries_;
  std::vector<char> filling_;  // the merger's own
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> ready_;
  bool closed_ = false;
  bool stopped_ = false;
  int code_ = kOk;
  std::string words_;
};

// The steps of a sorted append: the entries gathered into runs of what the
// budget holds, each sorted; one run is appended straight from memory, more
// go to a file and are merged from it, in rounds while there are more runs
// than one merge takes.
class SortedAppend {
 public:
  SortedAppend(IndexSink& sink, const IndexDef& def, MDB_dbi index, const std::string& database,
               size_t memory)
      : sink_(sink),
        def_(def),
        index_(index),
        database_(database),
        memory_(memory),
        key_length_(def.key_length + kIdLength),
        entry_length_(key_length_ + def.rest_length),
        per_run_(std::clamp<size_t>(memory / (entry_length_ + sizeof(uint32_t)), 1, UINT32_MAX)) {}

  int Append(MDB_dbi records, uint64_t count) {
    MDB_env* const env = sink_.Environment();
    const size_t threads = SortThreads();
    // More than one run either way: the runs are then made on threads of
    // their own, each reading its share of the records.
    const bool shared =
        env != nullptr && threads > 1 && count > per_run_ && count / threads >= kMinSortPart;
    // The records committed first whichever way the runs are made, so that
    // the file comes out the same whatever the budget and the CPUs.
    int code = env != nullptr ? sink_.CommitBatch() : kOk;
    if (code != kOk) return code;
    code = shared ? GatherOnThreads(env, records, count, threads) : Gather(records, count);
    if (code != kOk) return code;
    if (runs_.empty()) return AppendFromMemory();
    if (n_ > 0) code = SpillRun();
    if (code != kOk) return code;
    Release(entries_);
    Release(order_);
    return MergeFromFile();
  }

 private:
  // Reads the first `count` records into runs, spilling each full one.
  int Gather(MDB_dbi records, uint64_t count) {
    const size_t first_run = static_cast<size_t>(std::min<uint64_t>(per_run_, count));
    if (!Allocate(entries_, first_run * entry_length_) || !Allocate(order_, first_run)) {
      return Fail(kOutOfMemory, "keys of an index of " + database_);
    }
    uint64_t seen = 0;
    int spilled = kOk;
    const int code = ScanRecords(sink_.Transaction(), records, 1, database_,
                                 [&](uint64_t id, const char* record) {
                                   if (seen == count) return false;
                                   char* entry = entries_.data() + n_ * entry_length_;
                                   BuildKey(def_, record, id, entry);
                                   BuildRest(def_, record, entry + key_length_);
                                   ++seen;
                                   if (++n_ == per_run_) spilled = SpillRun();
                                   return spilled == kOk;
                                 });
    return code != kOk ? code : spilled;
  }

  const char* Entry(uint32_t i) const { return entries_.data() + size_t{i} * entry_length_; }

  // What one thread of GatherOnThreads holds: its run being gathered, and
  // how its work ended (a failure's words, as last_error is per thread).
  struct Share {
    std::vector<char> entries;
    std::vector<uint32_t> order;
    std::vector<char> write_buffer;
    size_t n = 0;
    int code = kOk;
    std::string words;
  };

  // Sorts the share's run and writes it to the end of the spill file, which
  // the threads take turns at.
  int SpillShare(Share& share, std::mutex& spill_lock) {
    share.order.resize(share.n);
    std::iota(share.order.begin(), share.order.end(), 0u);
    const char* base = share.entries.data();
    std::sort(share.order.begin(), share.order.end(), [&](uint32_t a, uint32_t b) {
      return std::memcmp(base + size_t{a} * entry_length_, base + size_t{b} * entry_length_,
                         key_length_) < 0;
    });
    const std::lock_guard<std::mutex> hold(spill_lock);
    runs_.push_back(Run{spill_.size(), share.n});
    RunWriter writer(spill_, share.write_buffer, entry_length_);
    for (uint32_t i : share.order) {
      const int code = writer.Add(base + size_t{i} * entry_length_);
      if (code != kOk) return code;
    }
    share.n = 0;
    return writer.Flush();
  }

  // The runs of every record, made by `threads` threads, each with a read
  // transaction of its own over a share of the ids and a share of the
  // budget (the write transaction committed before, so they see every
  // record); the runs go to the spill file, to be merged as Gather's are.
  int GatherOnThreads(MDB_env* env, MDB_dbi records, uint64_t count, size_t threads) {
    const int code = spill_.Open(database_);
    if (code != kOk) return code;
    const size_t per_run = std::max<size_t>(1, per_run_ / threads);
    const size_t buffer =
        std::max(entry_length_, kWriteBuffer / threads / entry_length_ * entry_length_);
    std::vector<Share> shares(threads);
    for (Share& share : shares) {
      if (!Allocate(share.entries, per_run * entry_length_) ||
          !Allocate(share.write_buffer, buffer)) {
        return Fail(kOutOfMemory, "keys of an index of " + database_);
      }
    }
    std::mutex spill_lock;
    const auto work = [&](size_t t) {
      Share& share = shares[t];
      const uint64_t first = 1 + count * t / threads;
      const uint64_t last = count * (t + 1) / threads;
      MDB_txn* txn = nullptr;
      const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
      if (rc != 0) {
        share.code = FromLmdb(rc, database_);
      } else {
        int spilled = kOk;
        share.code =
            ScanRecords(txn, records, first, database_, [&](uint64_t id, const char* record) {
              if (id > last) return false;
              char* entry = share.entries.data() + share.n * entry_length_;
              BuildKey(def_, record, id, entry);
              BuildRest(def_, record, entry + key_length_);
              if (++share.n == per_run) spilled = SpillShare(share, spill_lock);
              return spilled == kOk;
            });
        if (share.code == kOk) share.code = spilled;
        if (share.code == kOk && share.n > 0) share.code = SpillShare(share, spill_lock);
        mdb_txn_abort(txn);
      }
      if (share.code != kOk) share.words = last_error;
    };
    {
      std::vector<std::jthread> workers;
      for (size_t t = 1; t < threads; ++t) RunBeside(workers, [&, t] { work(t); });
      work(0);
    }
    for (Share& share : shares) {
      if (share.code != kOk) return Fail(share.code, share.words);
    }
    shares.clear();
    // The merge rounds write through this buffer, as after Gather.
    if (!Allocate(write_buffer_,
                  std::max(entry_length_, kWriteBuffer / entry_length_ * entry_length_))) {
      return Fail(kOutOfMemory, "sorting an index of " + database_);
    }
    return kOk;
  }

  // Sorts the run's entries by key into order_. A long run is sorted in
  // parts on threads of their own and the parts merged; keys end in the
  // record's id, so no two are equal and every way of sorting them ends in
  // the same order.
  void SortRun() {
    order_.resize(n_);
    std::iota(order_.begin(), order_.end(), 0u);
    const auto less = [&](uint32_t a, uint32_t b) {
      return std::memcmp(Entry(a), Entry(b), key_length_) < 0;
    };
    size_t parts = std::min(SortThreads(), n_ / kMinSortPart);
    if (parts < 2) {
      std::sort(order_.begin(), order_.end(), less);
      return;
    }
    std::vector<size_t> bounds(parts + 1);
    for (size_t i = 0; i <= parts; ++i) bounds[i] = n_ * i / parts;
    const auto at = [&](size_t i) { return order_.begin() + static_cast<std::ptrdiff_t>(i); };
    {
      std::vector<std::jthread> sorters;
      for (size_t i = 1; i < parts; ++i) {
        RunBeside(sorters, [&, i] { std::sort(at(bounds[i]), at(bounds[i + 1]), less); });
      }
      std::sort(at(bounds[0]), at(bounds[1]), less);
    }
    // Pairs of neighbouring parts merged, the pairs of a round side by side.
    for (size_t width = 1; width < parts; width *= 2) {
      std::vector<std::jthread> mergers;
      for (size_t i = 0; i + width < parts; i += 2 * width) {
        const size_t first = bounds[i];
        const size_t middle = bounds[i + width];
        const size_t last = bounds[std::min(parts, i + 2 * width)];
        RunBeside(mergers, [&, first, middle, last] {
          std::inplace_merge(at(first), at(middle), at(last), less);
        });
      }
    }
  }

  // Sorts the run in memory and writes it to the end of the spill file.
  int SpillRun() {
    SortRun();
    if (runs_.empty()) {
      const int code = spill_.Open(database_);
      if (code != kOk) return code;
      if (!Allocate(write_buffer_,
                    std::max(entry_length_, kWriteBuffer / entry_length_ * entry_length_))) {
        return Fail(kOutOfMemory, "sorting an index of " + database_);
      }
    }
    runs_.push_back(Run{spill_.size(), n_});
    RunWriter writer(spill_, write_buffer_, entry_length_);
    for (uint32_t i : order_) {
      const int code = writer.Add(Entry(i));
      if (code != kOk) return code;
    }
    n_ = 0;
    return writer.Flush();
  }

  int AppendEntry(const char* entry) {
    return sink_.Append(index_, Val(entry, key_length_),
                        Val(entry + key_length_, def_.rest_length));
  }

  int AppendFromMemory() {
    SortRun();
    for (uint32_t i : order_) {
      const int code = AppendEntry(Entry(i));
      if (code != kOk) return code;
    }
    return kOk;
  }

  int MergeFromFile() {
    const size_t fan_in = std::max<size_t>(2, memory_ / std::max(kMinRunBuffer, entry_length_));
    std::vector<char> merge_buffer;
    if (!Allocate(merge_buffer, std::max(memory_, fan_in * entry_length_))) {
      return Fail(kOutOfMemory, "merging an index of " + database_);
    }
    while (runs_.size() > fan_in) {
      const int code = MergeRound(fan_in, merge_buffer);
      if (code != kOk) return code;
    }
    // The last merge runs on a thread of its own beside the appends, where
    // one can be had.
    EntryHandoff handoff(entry_length_, std::max<size_t>(1, kWriteBuffer / entry_length_));
    const auto merge = [&] {
      const int code = MergeRuns(spill_, runs_, entry_length_, key_length_, merge_buffer,
                                 [&](const char* e) { return handoff.Put(e); });
      handoff.Close(code, code == kOk ? std::string() : last_error);
    };
    std::vector<std::jthread> merger;
    if (!MakeBeside(merger, merge)) {
      return MergeRuns(spill_, runs_, entry_length_, key_length_, merge_buffer,
                       [&](const char* e) { return AppendEntry(e); });
    }
    std::vector<char> block;
    int appended = kOk;
    while (appended == kOk && handoff.Take(block)) {
      for (size_t at = 0; at < block.size() && appended == kOk; at += entry_length_) {
        appended = AppendEntry(block.data() + at);
      }
    }
    handoff.Stop();
    merger.clear();  // joined
    if (appended != kOk) return appended;
    return handoff.Result();
  }

  // Merges the runs `fan_in` at a time into longer runs at the file's end.
  int MergeRound(size_t fan_in, std::vector<char>& merge_buffer) {
    std::vector<Run> merged;
    for (size_t i = 0; i < runs_.size(); i += fan_in) {
      const std::vector<Run> group(
          runs_.begin() + static_cast<std::ptrdiff_t>(i),
          runs_.begin() + static_cast<std::ptrdiff_t>(std::min(runs_.size(), i + fan_in)));
      if (group.size() == 1) {
        merged.push_back(group.front());
        continue;
      }
      Run out{spill_.size(), 0};
      RunWriter writer(spill_, write_buffer_, entry_length_);
      int code =
          MergeRuns(spill_, group, entry_length_, key_length_, merge_buffer, [&](const char* e) {
            ++out.entries;
            return writer.Add(e);
          });
      if (code == kOk) code = writer.Flush();
      if (code != kOk) return code;
      merged.push_back(out);
    }
    runs_.swap(merged);
    return kOk;
  }

  IndexSink& sink_;
  const IndexDef& def_;
  MDB_dbi index_;
  const std::string& database_;
  size_t memory_;
  size_t key_length_;
  size_t entry_length_;
  size_t per_run_;
  std::vector<char> entries_;
  std::vector<uint32_t> order_;
  size_t n_ = 0;  // entries of the run being gathered
  SpillFile spill_;
  std::vector<Run> runs_;
  std::vector<char> write_buffer_;
};

}  // namespace

int BuildIndex(IndexSink& sink, MDB_dbi records, uint64_t count, const IndexDef& def, MDB_dbi index,
               const std::string& database) {
  const size_t memory = SortMemory();
  bool in_order = true;
  bool gathered = false;
  std::vector<char> keys;
  const int code = GatherInOrder(sink.Transaction(), records, count, def, database, memory, keys,
                                 in_order, gathered);
  if (code != kOk) return code;
  if (gathered) {
    const size_t key_length = def.key_length + kIdLength;
    for (size_t i = 0; i < count; ++i) {
      const int put = sink.Append(index, Val(keys.data() + i * key_length, key_length), Val("", 0));
      if (put != kOk) return put;
    }
    return kOk;
  }
  if (in_order) return AppendInOrder(sink, records, count, def, index, database, memory);
  return SortedAppend(sink, def, index, database, memory).Append(records, count);
}

}  // namespace torvisam
