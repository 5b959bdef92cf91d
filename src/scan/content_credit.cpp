#include "scan/content_credit.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scan/body_owners.h"
#include "scan/occurrence_feed.h"
#include "scan/word_bounds.h"

namespace scan {
namespace {

using internal::BodyOwners;

// A worker looks at the feed's stop flag this often within a slice.
constexpr std::size_t kStopCheckEvery = std::size_t{256} << 10;
constexpr uint32_t kNoRecord = UINT32_MAX;

// The body of `record` in `text` (cut where the text ends).
std::string_view BodyOf(std::string_view text, const store::ArticleRecord& record) {
  const std::size_t begin =
      std::min<std::size_t>(static_cast<std::size_t>(record.START) - 1, text.size());
  return text.substr(begin, static_cast<std::size_t>(record.LENGTH));
}

// What the one-thread scan makes of one occurrence.
struct Judged {
  // Its body was found and the occurrence counts there (a whole word when
  // it must be): the scan goes on from the body's end.
  bool moves = false;
  std::size_t next_from = 0;
  bool hit = false;  // and the body is a hit (filter, the other keywords)
  const store::ArticleRecord* owner = nullptr;
  uint32_t rank = 0;
};

base::Status Judge(BodyOwners& owners, const CreditQuery& query, const Matcher::Occurrence& found,
                   Judged& judged) {
  judged = Judged{};
  const store::ArticleRecord* owner = nullptr;
  uint32_t rank = 0;
  RETURN_IF_ERROR(owners.Find(found.begin, found.end, owner, rank));
  if (owner == nullptr) return base::Status::Ok();
  const std::string_view text = query.text;
  const std::size_t body_begin = static_cast<std::size_t>(owner->START) - 1;
  const int64_t body_end = static_cast<int64_t>(owner->START) - 1 + owner->LENGTH;
  const std::string_view body = BodyOf(text, *owner);
  if (query.whole_words && !IsWholeWord(body, found.begin - body_begin, found.end - body_begin)) {
    return base::Status::Ok();
  }
  judged.moves = true;
  judged.next_from =
      static_cast<std::size_t>(std::min<int64_t>(body_end, static_cast<int64_t>(text.size())));
  if (query.filter != nullptr && !query.filter->Accepts(*owner)) return base::Status::Ok();
  for (const Matcher& other : query.others) {
    if (!FindWord(other, body, query.whole_words).found()) return base::Status::Ok();
  }
  for (const Matcher& other : query.none) {
    if (FindWord(other, body, query.whole_words).found()) return base::Status::Ok();
  }
  judged.hit = true;
  judged.owner = owner;
  judged.rank = rank;
  return base::Status::Ok();
}

// The first occurrence that starts at `from` or later with its key in
// [key_from, key_end).
Matcher::Occurrence FindFrom(const Matcher& matcher, std::string_view text, std::size_t from,
                             std::size_t key_from, std::size_t key_end) {
  for (;;) {
    const Matcher::Occurrence found = matcher.FindKeyed(text, key_from, key_end);
    if (!found.found() || found.begin >= from) return found;
    key_from = found.key + 1;
  }
}

// Walks the occurrences with keys in [key_from, key_end) as the one-thread
// scan does from `from`, handing each that moves it to on_moved(found,
// judged); stops early when halted() says so. Returns where `from` ends.
template <typename OnMoved, typename Halted>
base::Status CreditRange(BodyOwners& owners, const CreditQuery& query, std::size_t& from,
                         std::size_t key_from, std::size_t key_end, std::size_t part,
                         OnMoved&& on_moved, Halted&& halted) {
  std::size_t key = key_from;
  while (key < key_end) {
    if (halted()) return base::Status::Ok();
    const std::size_t part_end = key_end - key > part ? key + part : key_end;
    for (;;) {
      const std::size_t search = std::max(key, from);
      if (search >= part_end) break;
      const Matcher::Occurrence found =
          FindFrom(*query.keyword, query.text, from, search, part_end);
      if (!found.found()) break;
      Judged judged;
      RETURN_IF_ERROR(Judge(owners, query, found, judged));
      if (judged.moves) {
        RETURN_IF_ERROR(on_moved(found, judged));
        from = judged.next_from;
        if (halted()) return base::Status::Ok();
      }
      key = found.key + 1;
    }
    key = std::max(key, part_end);
  }
  return base::Status::Ok();
}

// One occurrence of a slice that moved the worker's `from`, as the worker
// found it.
struct Credit {
  std::size_t begin = 0;
  std::size_t key = 0;
  std::size_t next_from = 0;
  std::array<char, 6> num{};
  bool hit = false;
  int32_t start = 0;  // where to read the record again when it was not kept
  uint32_t rank = 0;
  uint32_t record = kNoRecord;  // in SliceCredits::records
  uint32_t line_begin = 0;      // its output in SliceCredits::lines
  uint32_t line_end = 0;
};

struct SliceCredits {
  // Room for a hit every kilobyte, as prose holds a common keyword.
  static constexpr std::size_t Expected(std::size_t slice_bytes) { return slice_bytes / 1024 + 16; }
  bool credited = false;  // else the asking thread credits the slice itself
  std::vector<Credit> credits;
  std::vector<store::ArticleRecord> records;
  std::string lines;
};

// What the lists of the largest slice (4 MiB) hold room for.
constexpr std::size_t kLargestSliceCredits = SliceCredits::Expected(std::size_t{4} << 20);

// What one thread credits with: its reader of the table, the runs it reads,
// its formatter.
struct Crediter {
  std::unique_ptr<store::Engine> sibling;
  std::unique_ptr<BodyOwners> owners;
  std::unique_ptr<HitFormatter> formatter;
  bool usable = false;
};

class CreditJob final : public SliceJob {
 public:
  // `spare_lists`: the slices' lists made before the workers start.
  CreditJob(store::Engine& table, const CreditQuery& query, const ContentScanOptions& options,
            bool formats, int64_t keep, std::size_t spare_lists)
      : table_(table),
        query_(query),
        options_(options),
        formats_(formats),
        keep_(keep),
        spare_lists_(spare_lists) {}

  // The asking thread's, on the table itself.
  Crediter& Own() { return At(0); }

  // Also makes the lists of the first slices credited at once, here,
  // before the workers start: a list made meanwhile maps memory, and a map
  // holds up every thread's page faults of the text until it is made.
  void Prepare(std::size_t slices) override {
    results_ = std::make_unique<SliceCredits[]>(slices);
    const std::size_t ready = std::min(slices, spare_lists_);
    spare_.resize(ready);
    for (SliceCredits& spare : spare_) {
      spare.credits.reserve(kLargestSliceCredits);
      if (formats_) spare.lines.reserve(kLargestSliceCredits * 64);
    }
  }

  void Run(std::size_t k, std::size_t begin, std::size_t end, int worker,
           const std::atomic<bool>& stop) override {
    SliceCredits& out = results_[k];
    Crediter& crediter = At(worker);
    if (!crediter.usable) return;
    Reuse(out);
    // Room for a hit every kilobyte and its line, as prose holds a common
    // keyword: grown by doubling instead, a slice's lists came to twice
    // what they held, and were copied on the way.
    const std::size_t expected = SliceCredits::Expected(end - begin);
    out.credits.reserve(expected);
    if (formats_) out.lines.reserve(expected * 64);
    std::size_t from = 0;
    const base::Status status = CreditRange(
        *crediter.owners, query_, from, begin, end, kStopCheckEvery,
        [&](const Matcher::Occurrence& found, const Judged& judged) {
          Credit credit;
          credit.begin = found.begin;
          credit.key = found.key;
          credit.next_from = judged.next_from;
          credit.hit = judged.hit;
          if (judged.hit) {
            const store::ArticleRecord& owner = *judged.owner;
            credit.num = owner.NUM;
            credit.start = owner.START;
            credit.rank = judged.rank;
            if (formats_) {
              credit.line_begin = static_cast<uint32_t>(out.lines.size());
              crediter.formatter->Append(owner, out.lines);
              credit.line_end = static_cast<uint32_t>(out.lines.size());
            } else if (static_cast<int64_t>(out.records.size()) < keep_) {
              // More than the limit in one slice can be kept only when
              // numbers repeat; those are read again.
              credit.record = static_cast<uint32_t>(out.records.size());
              out.records.push_back(owner);
            }
          }
          out.credits.push_back(credit);
          return base::Status::Ok();
        },
        [&stop] { return stop.load(std::memory_order_relaxed); });
    // A slice whose lines outgrow the offsets is credited again by the
    // asking thread, as is one its worker could not read.
    out.credited =
        status.ok() && !stop.load(std::memory_order_relaxed) && out.lines.size() < UINT32_MAX;
  }

  // The worker's reader closes on its own thread (a reader's close unmaps
  // its file: a millisecond each, one after the other on the asking thread).
  void Finish(int worker) override {
    std::unique_ptr<Crediter>& slot = crediters_[static_cast<std::size_t>(worker)];
    if (slot == nullptr) return;
    slot->usable = false;
    slot->owners.reset();
    slot->sibling.reset();
  }

  SliceCredits& result(std::size_t k) { return results_[k]; }

  // The asking thread is done with slice k: its lists, emptied, go to the
  // next slice a thread credits. A slice's lists are a few hundred
  // kilobytes, which the allocator maps and unmaps for each one otherwise:
  // a fault a page, and an unmap stops every thread of the process a while.
  void Done(std::size_t k) {
    SliceCredits& slice = results_[k];
    slice.credited = false;
    slice.credits.clear();
    slice.records.clear();
    slice.lines.clear();
    const std::lock_guard<std::mutex> lock(spare_mutex_);
    spare_.push_back(std::move(slice));
  }

 private:
  Crediter& At(int worker) {
    std::unique_ptr<Crediter>& slot = crediters_[static_cast<std::size_t>(worker)];
    if (slot != nullptr) return *slot;
    auto crediter = std::make_unique<Crediter>();
    store::Engine* reader = &table_;
    bool usable = true;
    if (worker != 0) {
      usable = table_.OpenSibling(crediter->sibling).ok() &&
               crediter->sibling->SelectIndex(store::kStartIdx).ok();
      reader = crediter->sibling.get();
    }
    if (usable) {
      crediter->owners = std::make_unique<BodyOwners>(*reader);
      if (formats_) crediter->formatter = options_.formatters();
      crediter->usable = crediter->formatter != nullptr || !formats_;
    }
    slot = std::move(crediter);
    return *slot;
  }

  store::Engine& table_;
  const CreditQuery& query_;
  const ContentScanOptions& options_;
  bool formats_;
  int64_t keep_;
  std::size_t spare_lists_;
  // By the feed's number of the thread; each slot is made and used by that
  // thread alone (0 by the asking thread, before any worker starts).
  std::array<std::unique_ptr<Crediter>, kMaxScanThreads> crediters_;
  std::unique_ptr<SliceCredits[]> results_;
  std::mutex spare_mutex_;
  std::vector<SliceCredits> spare_;  // emptied lists, for the next slices

  void Reuse(SliceCredits& out) {
    const std::lock_guard<std::mutex> lock(spare_mutex_);
    if (spare_.empty()) return;
    out = std::move(spare_.back());
    spare_.pop_back();
  }
};

// The asking thread's side: the occurrences that moved the one-thread
// scan's `from`, in its order, made into hits, counts and progress reports
// exactly as the one-thread scan makes them.
class Merger {
 public:
  Merger(const CreditQuery& query, const ContentScanOptions& options, Crediter& own,
         const ScanProgress& progress, HitList& hits, ScanOutcome& outcome, bool formats,
         bool nothing_to_find)
      : query_(query),
        limit_(options.limit),
        write_(options.write),
        own_(own),
        progress_(progress),
        hits_(hits),
        outcome_(outcome),
        formats_(formats),
        size_(query.text.size()) {
    key_ = nothing_to_find ? size_ : 0;
    step_end_ = std::min(size_, kContentProgressStep);
  }

  std::size_t& from() { return from_; }
  bool stopped() const { return stopped_; }
  bool done() const { return stopped_ || key_ >= size_; }

  // The asking thread credits [key_from, key_end) itself.
  base::Status CreditHere(std::size_t key_from, std::size_t key_end) {
    return CreditRange(
        *own_.owners, query_, from_, key_from, key_end, key_end - key_from,
        [&](const Matcher::Occurrence& found, const Judged& judged) {
          return Take(found.key, found.begin, judged.next_from, judged.hit,
                      judged.hit ? judged.owner->NUM : std::array<char, 6>{}, judged.owner, {}, 0,
                      0);
        },
        [&] { return stopped_; });
  }

  // Slice [begin, end) as its worker credited it, `from` standing where the
  // one-thread scan has it.
  base::Status TakeSlice(SliceCredits& slice, std::size_t begin, std::size_t end) {
    const std::vector<Credit>& credits = slice.credits;
    std::size_t i = 0;
    std::size_t key = begin;
    for (;;) {
      while (i < credits.size() && credits[i].begin < from_) ++i;
      // The worker's `from` just before credits[i].
      const std::size_t worker_from = i == 0 ? 0 : credits[i - 1].next_from;
      bool agree = worker_from <= from_;
      Matcher::Occurrence found;
      if (!agree) {
        // The worker passed over [from_, worker_from): what lies there is
        // looked at here.
        found = FindFrom(*query_.keyword, query_.text, from_, std::max(key, from_), end);
        agree = !found.found() || found.begin >= worker_from;
      }
      if (agree) {
        for (; i < credits.size() && !stopped_; ++i) {
          const Credit& c = credits[i];
          const store::ArticleRecord* record =
              c.record == kNoRecord ? nullptr : &slice.records[c.record];
          const std::string_view line =
              formats_
                  ? std::string_view(slice.lines).substr(c.line_begin, c.line_end - c.line_begin)
                  : std::string_view();
          RETURN_IF_ERROR(
              Take(c.key, c.begin, c.next_from, c.hit, c.num, record, line, c.start, c.rank));
        }
        return Flush();
      }
      Judged judged;
      RETURN_IF_ERROR(Judge(*own_.owners, query_, found, judged));
      if (judged.moves) {
        RETURN_IF_ERROR(Take(found.key, found.begin, judged.next_from, judged.hit,
                             judged.hit ? judged.owner->NUM : std::array<char, 6>{}, judged.owner,
                             {}, 0, 0));
        if (stopped_) return Flush();
      }
      key = found.key + 1;
    }
  }

  // The end of the scan: the rest of the progress.
  base::Status Finish() {
    RETURN_IF_ERROR(Flush());
    if (stopped_) return base::Status::Ok();
    while (key_ < size_) CloseStep();
    Report(size_);
    return base::Status::Ok();
  }

 private:
  // One occurrence that moved `from` to next_from: a hit (`hit`) unless its
  // number was credited before; `record` or else its output `line` when
  // known, else read again at (start, rank).
  base::Status Take(std::size_t key, std::size_t begin, std::size_t next_from, bool hit,
                    const std::array<char, 6>& num, const store::ArticleRecord* record,
                    std::string_view line, int32_t start, uint32_t rank) {
    while (key >= step_end_) CloseStep();
    from_ = next_from;
    if (!hit || !credited_.Insert(num)) return base::Status::Ok();
    if (outcome_.matched == limit_.keep) {
      ++outcome_.more;
      outcome_.over_limit = true;
      if (limit_.past == ScanLimit::Past::kCount) return base::Status::Ok();
      Report(begin);
      stopped_ = true;
      return base::Status::Ok();
    }
    if (formats_) {
      if (line.data() == nullptr) {
        RETURN_IF_ERROR(Flush());
        own_lines_.clear();
        own_.formatter->Append(*record, own_lines_);
        RETURN_IF_ERROR(write_(own_lines_));
      } else if (pending_.data() != nullptr && pending_.data() + pending_.size() == line.data()) {
        pending_ = std::string_view(pending_.data(), pending_.size() + line.size());
      } else {
        RETURN_IF_ERROR(Flush());
        pending_ = line;
      }
    } else {
      store::ArticleRecord again{};
      if (record == nullptr) {
        RETURN_IF_ERROR(own_.owners->Fetch(start, rank, again));
        record = &again;
      }
      RETURN_IF_ERROR(KeepHit(progress_, *record, hits_));
    }
    ++outcome_.matched;
    if (progress_.matched) progress_.matched(outcome_.matched);
    return base::Status::Ok();
  }

  base::Status Flush() {
    if (pending_.empty()) return base::Status::Ok();
    const std::string_view lines = pending_;
    pending_ = {};
    return write_(lines);
  }

  // The one-thread scan's end of a step of the text.
  void CloseStep() {
    key_ = std::max(step_end_, from_);
    Report(key_);
    step_end_ = std::min(size_, (key_ / kContentProgressStep + 1) * kContentProgressStep);
  }

  void Report(std::size_t scanned) {
    const int percent =
        size_ == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(scanned) * 100 / size_);
    if (percent == shown_) return;
    shown_ = percent;
    if (progress_.percent) progress_.percent(percent);
  }

  const CreditQuery& query_;
  const ScanLimit& limit_;
  const std::function<base::Status(std::string_view)>& write_;
  Crediter& own_;
  const ScanProgress& progress_;
  HitList& hits_;
  ScanOutcome& outcome_;
  bool formats_;
  std::size_t size_;
  std::size_t from_ = 0;
  std::size_t key_ = 0;       // where the step under way began
  std::size_t step_end_ = 0;  // and ends
  int shown_ = -1;
  bool stopped_ = false;
  CreditedNumbers credited_;
  std::string_view pending_;  // hits' output not yet written, in one slice's lines
  std::string own_lines_;
};

}  // namespace

bool CreditsOnWorkers(const store::Engine& table, const ContentScanOptions& options,
                      bool follows_one, int threads) {
  return threads > 1 && follows_one && options.rank == nullptr && table.OpensSiblings();
}

base::Status ScanCreditingOnWorkers(store::Engine& table, const CreditQuery& query,
                                    const ContentScanOptions& options, int threads,
                                    bool nothing_to_find, const ScanProgress& progress,
                                    HitList& hits, ScanOutcome& outcome) {
  const ScanLimit& limit = options.limit;
  const bool formats =
      options.formatters != nullptr && options.write != nullptr && limit.keep == ScanLimit::kNone;
  // The asking thread only hands hits on, and keeps up: four slices a
  // thread ahead keep every core busy while it waits for one a worker that
  // lost its CPU holds, and bound the hits and lines held. Their lists are
  // made before the workers start: as many slices as the workers may
  // credit ahead, and one more for each thread.
  const std::size_t ahead = std::max<std::size_t>(8, 4 * static_cast<std::size_t>(threads));
  CreditJob job(table, query, options, formats, limit.keep,
                ahead + static_cast<std::size_t>(threads));
  Crediter& own = job.Own();
  if (!own.usable) {
    return base::Status(base::kInternalError, "no formatter for the hits' output");
  }
  Merger merger(query, options, own, progress, hits, outcome, formats, nothing_to_find);
  if (merger.done()) return merger.Finish();

  FeedOptions feed_options;
  feed_options.threads = threads;
  feed_options.slice_bytes = options.slice_bytes;
  feed_options.job = &job;
  feed_options.slices_ahead = ahead;
  OccurrenceFeed feed(query.text, *query.keyword, feed_options);
  // A scan that reads to the end has the workers start at once; one that
  // may stop at its limit credits the front first, and starts no thread
  // when it stops there.
  const bool to_the_end = limit.keep == ScanLimit::kNone || limit.past == ScanLimit::Past::kCount;
  // A text no longer than the front starts none either.
  const std::size_t size = query.text.size();
  if (to_the_end && feed.front_end() < size) feed.StartSlices();
  std::size_t done = feed.front_end();
  RETURN_IF_ERROR(merger.CreditHere(0, done));
  if (merger.stopped() || done >= size) return merger.Finish();
  feed.StartSlices();
  if (feed.front_end() > done) {
    // One thread after all.
    RETURN_IF_ERROR(merger.CreditHere(done, feed.front_end()));
    return merger.Finish();
  }
  for (std::size_t k = 0; k < feed.slice_count() && !merger.stopped(); ++k) {
    feed.Take(k);
    SliceCredits& slice = job.result(k);
    if (slice.credited) {
      RETURN_IF_ERROR(merger.TakeSlice(slice, feed.slice_begin(k), feed.slice_end(k)));
    } else {
      RETURN_IF_ERROR(merger.CreditHere(feed.slice_begin(k), feed.slice_end(k)));
    }
    job.Done(k);
  }
  return merger.Finish();
}

}  // namespace scan
