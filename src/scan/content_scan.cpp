#include "scan/content_scan.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/content_credit.h"
#include "scan/matcher.h"
#include "scan/occurrence_feed.h"
#include "scan/word_bounds.h"

namespace scan {
namespace {

constexpr std::size_t kProgressStep = kContentProgressStep;
// At most 64 slices ahead of 24-byte occurrences: 25 MB at the most.
constexpr std::size_t kRankListedPerSlice = 16384;

bool Holds(const store::ArticleRecord& record, std::size_t begin, std::size_t end) {
  const int64_t body_begin = static_cast<int64_t>(record.START) - 1;
  const int64_t body_end = body_begin + record.LENGTH;
  return static_cast<int64_t>(begin) >= body_begin && static_cast<int64_t>(end) <= body_end;
}

// Finds the article whose body holds an occurrence, for occurrences that
// come in file order, by walking StartIdx forward beside them: each record
// the scan passes is read once, with one move and one retrieve, and none is
// looked up again for the next occurrence. A jump further than a few
// records seeks instead, so a rare keyword costs a seek per hit as before.
class OwnerWalk {
 public:
  explicit OwnerWalk(store::Engine& table) : table_(table) {}

  // Sets `owner` to the article whose body holds the bytes [begin, end),
  // or to null: the one with the greatest START not above `begin` + 1 or,
  // as an empty body shares its START with the body after it, the last of
  // those with that START (in index order) that holds them. An occurrence
  // before the first body, in a gap after a body, or running across a
  // body's end is held by none.
  base::Status Find(std::size_t begin, std::size_t end, const store::ArticleRecord*& owner);

 private:
  // Moves the group on to the records of the next START.
  base::Status Step();
  // Places the group at the greatest START not above `position`.
  base::Status Jump(int32_t position);
  // Reads `first` (the current record) and those after it with the same
  // START into group_, and the first record after them into ahead_.
  base::Status ReadGroup(const store::ArticleRecord& first);

  store::Engine& table_;
  bool placed_ = false;
  // The records with the START last looked at, in index order (most often
  // one), and the record after them, where the engine stands.
  std::vector<store::ArticleRecord> group_;
  store::ArticleRecord ahead_{};
  bool ahead_valid_ = false;
};

// Steps taken before a jump: a step costs a move and a retrieve, a jump
// about six calls.
constexpr int kStepsBeforeJump = 4;

base::Status OwnerWalk::Find(std::size_t begin, std::size_t end,
                             const store::ArticleRecord*& owner) {
  owner = nullptr;
  const int64_t wide = static_cast<int64_t>(begin) + 1;
  const int32_t position = static_cast<int32_t>(std::min<int64_t>(wide, INT32_MAX));
  int steps = 0;
  if (!placed_) {
    RETURN_IF_ERROR(Jump(position));
  } else {
    while (ahead_valid_ && ahead_.START <= position) {
      if (++steps > kStepsBeforeJump) {
        RETURN_IF_ERROR(Jump(position));
        break;
      }
      RETURN_IF_ERROR(Step());
    }
  }
  for (auto it = group_.rbegin(); it != group_.rend(); ++it) {
    if (it->START > position) break;
    if (Holds(*it, begin, end)) {
      owner = &*it;
      break;
    }
  }
  return base::Status::Ok();
}

base::Status OwnerWalk::Step() {
  if (!ahead_valid_) return base::Status::Ok();
  return ReadGroup(store::ArticleRecord(ahead_));
}

base::Status OwnerWalk::ReadGroup(const store::ArticleRecord& first) {
  group_.clear();
  group_.push_back(first);
  for (;;) {
    RETURN_IF_ERROR(table_.MoveNext());
    bool at_end = false;
    RETURN_IF_ERROR(table_.EndOfTable(at_end));
    ahead_valid_ = !at_end;
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(table_.Retrieve(store::Bytes(ahead_)));
    if (ahead_.START != group_.front().START) return base::Status::Ok();
    group_.push_back(ahead_);
  }
}

base::Status OwnerWalk::Jump(int32_t position) {
  placed_ = true;
  group_.clear();
  // The last record with START not above `position`, then the first of its
  // START.
  RETURN_IF_ERROR(table_.SeekGreater(position));
  bool before_first = false;
  RETURN_IF_ERROR(table_.BeforeFirst(before_first));
  if (!before_first) RETURN_IF_ERROR(table_.MovePrevious());
  RETURN_IF_ERROR(table_.BeforeFirst(before_first));
  if (before_first) {
    // Every body starts further on: the first record is ahead.
    RETURN_IF_ERROR(table_.MoveFirst());
    bool at_end = false;
    RETURN_IF_ERROR(table_.EndOfTable(at_end));
    ahead_valid_ = !at_end;
    if (!at_end) RETURN_IF_ERROR(table_.Retrieve(store::Bytes(ahead_)));
    return base::Status::Ok();
  }
  store::ArticleRecord last{};
  RETURN_IF_ERROR(table_.Retrieve(store::Bytes(last)));
  RETURN_IF_ERROR(table_.SeekGreater(last.START - 1));
  store::ArticleRecord first{};
  RETURN_IF_ERROR(table_.Retrieve(store::Bytes(first)));
  return ReadGroup(first);
}

// The body of `record` in `text` (cut where the text ends).
std::string_view BodyOf(std::string_view text, const store::ArticleRecord& record) {
  const std::size_t begin =
      std::min<std::size_t>(static_cast<std::size_t>(record.START) - 1, text.size());
  return text.substr(begin, static_cast<std::size_t>(record.LENGTH));
}

// The occurrences of several keywords (the drivers of a search for any of
// them, or of one that ranks) in file order: one feed per keyword, the
// next occurrence the first of what each would hand out next. Each feed's
// calls keep to OccurrenceFeed's rule (`from` and `key_end` never
// smaller), as the merged calls do.
class DriverFeeds {
 public:
  struct Found {
    OccurrenceFeed::Occurrence occurrence;
    std::size_t driver = 0;
  };

  DriverFeeds(std::string_view text, const std::vector<const Matcher*>& drivers,
              const FeedOptions& options) {
    for (const Matcher* driver : drivers) {
      feeds_.push_back(std::make_unique<OccurrenceFeed>(text, *driver, options));
    }
    pending_.resize(feeds_.size());
    none_before_.assign(feeds_.size(), 0);
  }

  Found Next(std::size_t from, std::size_t key_end) {
    if (feeds_.size() == 1) return {feeds_[0]->Next(from, key_end), 0};
    Found first;
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
      OccurrenceFeed::Occurrence& pending = pending_[i];
      if (pending.found() && pending.begin < from) pending = {};
      // A feed that found none below a key_end finds none below it later.
      if (!pending.found() && key_end > none_before_[i]) {
        pending = feeds_[i]->Next(from, key_end);
        if (!pending.found()) none_before_[i] = key_end;
      }
      if (pending.found() && pending.key < key_end &&
          (!first.occurrence.found() || pending.begin < first.occurrence.begin)) {
        first = {pending, i};
      }
    }
    if (first.occurrence.found()) pending_[first.driver] = {};
    return first;
  }

 private:
  std::vector<std::unique_ptr<OccurrenceFeed>> feeds_;
  std::vector<OccurrenceFeed::Occurrence> pending_;
  std::vector<std::size_t> none_before_;
};

// Asks that the text's map bring the file into the page cache, and map it,
// in the system's large pages (2 MiB on x86-64) rather than a few small
// pages a fault: a text read from the disk comes in two to three times
// faster on many threads, and it stays in the cache in pieces that every
// later search (and any other reader) maps with a fraction of the page
// faults, where a text first read through a map without it costs every
// later search two to four times as long. Reading stays bounded by what the
// scan asks for, 2 MiB at a time. Only advice: where the system has no
// large pages for files it changes nothing.
void AdviseLargePages(std::string_view text) {
#ifdef MADV_HUGEPAGE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  // The map starts on a page; a text held in memory (tests) is left alone.
  if (text.empty() || at % page != 0) return;
  madvise(const_cast<char*>(text.data()), text.size(), MADV_HUGEPAGE);
#else
  (void)text;
#endif
}

}  // namespace

int ScanThreads(const char* wanted) {
  if (wanted != nullptr && *wanted != 0) {
    char* end = nullptr;
    const long threads = std::strtol(wanted, &end, 10);
    if (*end == 0 && threads >= 1)
      return static_cast<int>(std::min<long>(threads, kMaxScanThreads));
  }
  // The CPUs this thread may run on (taskset, a container's cpuset), not
  // the machine's: threads past them only take turns.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                        ? CPU_COUNT(&allowed)
                        : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kMaxScanThreads);
}

base::Status ScanContents(store::Engine& table, store::TextFile& text_file,
                          std::string_view keyword, const ContentScanOptions& options,
                          const ScanProgress& progress, HitList& hits, ScanOutcome& outcome) {
  outcome = ScanOutcome{};
  hits.clear();
  std::string_view text;
  RETURN_IF_ERROR(text_file.View(text));
  AdviseLargePages(text);
  RETURN_IF_ERROR(table.SelectIndex(store::kStartIdx));
  RETURN_IF_ERROR(table.MoveFirst());
  bool no_articles = false;
  RETURN_IF_ERROR(table.EndOfTable(no_articles));

  const std::size_t size = text.size();
  int shown = -1;
  auto report = [&](std::size_t scanned) {
    const int percent =
        size == 0 ? 100 : static_cast<int>(static_cast<uint64_t>(scanned) * 100 / size);
    if (percent == shown) return;
    shown = percent;
    if (progress.percent) progress.percent(percent);
  };

  const ScanLimit& limit = options.limit;
  // The keyword, then those of `also`: a search for all of them follows
  // the first one's occurrences and looks for the rest in each body it
  // lands in; one for any of them, or one that ranks (which counts in
  // every body that holds any), follows them all.
  std::vector<Matcher> keywords;
  keywords.emplace_back(keyword, Blanks::kAnyRun);
  if (options.also != nullptr) {
    for (const std::string& other : *options.also) keywords.emplace_back(other, Blanks::kAnyRun);
  }
  std::vector<Matcher> none;
  if (options.none != nullptr) {
    for (const std::string& other : *options.none) none.emplace_back(other, Blanks::kAnyRun);
  }
  const bool any = options.any && keywords.size() > 1;
  const bool ranks = options.rank != nullptr;
  std::vector<const Matcher*> drivers{&keywords[0]};
  if (any || ranks) {
    for (std::size_t i = 1; i < keywords.size(); ++i) drivers.push_back(&keywords[i]);
  }
  // An empty table owns no byte: nothing to look for.
  const bool can_match =
      std::any_of(drivers.begin(), drivers.end(), [](const Matcher* m) { return m->size() > 0; });
  if (const int threads =
          options.threads > 0 ? std::min(options.threads, kMaxScanThreads) : ScanThreads();
      CreditsOnWorkers(table, options, drivers.size() == 1, threads)) {
    CreditQuery query;
    query.text = text;
    query.keyword = &keywords[0];
    query.others = std::span<const Matcher>(keywords).subspan(1);
    query.none = none;
    query.whole_words = options.whole_words;
    query.filter = options.filter;
    return ScanCreditingOnWorkers(table, query, options, threads, no_articles || !can_match,
                                  progress, hits, outcome);
  }
  FeedOptions feed_options;
  feed_options.threads = options.threads;
  feed_options.slice_bytes = options.slice_bytes;
  // A ranking takes every occurrence: the workers list a common keyword's
  // (one every few hundred bytes in prose: some 10,000 in a 4 MiB slice),
  // or this thread would find most of them itself.
  // So does a scan that reads to the end counting: with a common keyword
  // the asking thread otherwise searched half of every slice itself.
  if (ranks || limit.past == ScanLimit::Past::kCount) {
    feed_options.listed_per_slice = kRankListedPerSlice;
  }
  if (drivers.size() > 1) {
    // The threads shared out among the feeds (each at least the asking one).
    const int threads = options.threads > 0 ? options.threads : ScanThreads();
    feed_options.threads = std::max(1, threads / static_cast<int>(drivers.size()));
  }
  DriverFeeds feed(text, drivers, feed_options);
  OwnerWalk owners(table);
  std::vector<uint32_t> counts(keywords.size());
  if (ranks) options.rank->holding.assign(keywords.size(), 0);
  // Whether a body that holds driver `by` is a hit (without a ranking).
  const auto passes = [&](std::string_view body, std::size_t by) {
    const bool whole = options.whole_words;
    if (!any) {
      for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (i != by && !FindWord(keywords[i], body, whole).found()) return false;
      }
    }
    return std::none_of(none.begin(), none.end(),
                        [&](const Matcher& m) { return FindWord(m, body, whole).found(); });
  };
  // Every article credited so far, kept or only counted.
  CreditedNumbers credited;
  // The hits' output made here, when the caller makes it so.
  std::unique_ptr<HitFormatter> formatter;
  std::string lines;
  if (options.formatters != nullptr && options.write != nullptr && limit.keep == ScanLimit::kNone) {
    formatter = options.formatters();
    if (formatter == nullptr) {
      return base::Status(base::kInternalError, "no formatter for the hits' output");
    }
  }
  bool stopped = false;
  // Credits `owner` (its body holds an occurrence at `at`) unless it was
  // credited before; past the limit counts it or stops there.
  const auto credit = [&](const store::ArticleRecord& owner, std::size_t at) -> base::Status {
    if (!credited.Insert(owner.NUM)) return base::Status::Ok();
    if (outcome.matched == limit.keep) {
      ++outcome.more;
      outcome.over_limit = true;
      if (limit.past == ScanLimit::Past::kCount) return base::Status::Ok();
      // The message stands beside how far the scan got, even in the
      // first step, where nothing was shown yet.
      report(at);
      stopped = true;
      return base::Status::Ok();
    }
    if (options.counted) options.counted(owner, counts);
    if (formatter != nullptr) {
      lines.clear();
      formatter->Append(owner, lines);
      RETURN_IF_ERROR(options.write(lines));
    } else {
      RETURN_IF_ERROR(KeepHit(progress, owner, hits));
    }
    ++outcome.matched;
    if (progress.matched) progress.matched(outcome.matched);
    return base::Status::Ok();
  };
  // A ranking counts every occurrence the feeds hand out, so the body
  // under way is judged once the first occurrence past it comes (or the
  // text ends): no body is searched again on this thread.
  struct Counting {
    bool open = false;
    store::ArticleRecord owner{};
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t first = 0;  // where its first occurrence lies
  } body;
  const auto judge = [&]() -> base::Status {
    if (!body.open) return base::Status::Ok();
    body.open = false;
    bool all = true;
    bool some = false;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      if (counts[i] > 0) ++options.rank->holding[i];
      all = all && counts[i] > 0;
      some = some || counts[i] > 0;
    }
    if (!(any ? some : all)) return base::Status::Ok();
    const std::string_view text_of_body = text.substr(body.begin, body.end - body.begin);
    if (std::any_of(none.begin(), none.end(), [&](const Matcher& m) {
          return FindWord(m, text_of_body, options.whole_words).found();
        })) {
      return base::Status::Ok();
    }
    return credit(body.owner, body.first);
  };
  std::size_t key = no_articles || !can_match ? size : 0;
  // Occurrences from `from` on; the steps cut the text by key.
  std::size_t from = 0;
  while (key < size) {
    const std::size_t step_end = std::min(size, (key / kProgressStep + 1) * kProgressStep);
    for (;;) {
      const DriverFeeds::Found next = feed.Next(from, step_end);
      const OccurrenceFeed::Occurrence& found = next.occurrence;
      if (!found.found()) break;
      from = found.begin + 1;
      if (body.open && found.begin >= body.begin && found.end <= body.end) {
        const std::string_view text_of_body = text.substr(body.begin, body.end - body.begin);
        if (!options.whole_words ||
            IsWholeWord(text_of_body, found.begin - body.begin, found.end - body.begin)) {
          ++counts[next.driver];
        }
        continue;
      }
      if (ranks) {
        RETURN_IF_ERROR(judge());
        if (stopped) break;
      }
      const store::ArticleRecord* owner = nullptr;
      RETURN_IF_ERROR(owners.Find(found.begin, found.end, owner));
      if (owner == nullptr) continue;
      const std::size_t body_begin = static_cast<std::size_t>(owner->START) - 1;
      const int64_t body_end = static_cast<int64_t>(owner->START) - 1 + owner->LENGTH;
      const bool whole =
          !options.whole_words ||
          IsWholeWord(BodyOf(text, *owner), found.begin - body_begin, found.end - body_begin);
      if (ranks) {
        if (options.filter != nullptr && !options.filter->Accepts(*owner)) {
          from = static_cast<std::size_t>(std::min<int64_t>(body_end, static_cast<int64_t>(size)));
          continue;
        }
        body.open = true;
        body.owner = *owner;
        body.begin = body_begin;
        body.end = static_cast<std::size_t>(body_end);
        body.first = found.begin;
        std::fill(counts.begin(), counts.end(), 0);
        counts[next.driver] = whole ? 1 : 0;
        continue;
      }
      if (!whole) continue;
      // The rest of this body cannot credit anything new.
      from = static_cast<std::size_t>(std::min<int64_t>(body_end, static_cast<int64_t>(size)));
      if (options.filter != nullptr && !options.filter->Accepts(*owner)) continue;
      if (!passes(BodyOf(text, *owner), next.driver)) continue;
      RETURN_IF_ERROR(credit(*owner, found.begin));
      if (stopped) break;
    }
    if (stopped) break;
    key = std::max(step_end, from);
    report(key);
  }
  if (ranks && !stopped) RETURN_IF_ERROR(judge());
  if (!stopped) report(size);
  return base::Status::Ok();
}

}  // namespace scan
