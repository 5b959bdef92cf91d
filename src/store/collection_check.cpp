// The whole collection read back and cross-checked (store/collection_check.h).

#include "store/collection_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

// Header-only: the store links no hash library.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "store/change_outcome.h"
#include "store/record.h"
#include "store/signal_block.h"
#include "store/title_index.h"
#include "store/title_index_format.h"

namespace store {
namespace {

// 1 to 6 digits.
bool IsNumberText(std::string_view text) {
  return !text.empty() && text.size() <= kNumWidth &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "Q42" for a well formed NUM, otherwise the stored bytes in quotes.
std::string Name(const ArticleRecord& record) {
  const std::string_view num = Text(record.NUM);
  const auto first = num.find_first_not_of(' ');
  if (first != std::string_view::npos && IsNumberText(num.substr(first))) {
    return "Q" + std::string(num.substr(first));
  }
  std::string shown = "NUM \"";
  for (char c : num) shown += (static_cast<unsigned char>(c) < 32) ? '?' : c;
  return shown + "\"";
}

// True when NUM is digits right-justified behind blanks, at least one digit.
bool WellFormedNum(const ArticleRecord& record) {
  const std::string_view num = Text(record.NUM);
  const auto first = num.find_first_not_of(' ');
  return first != std::string_view::npos && IsNumberText(num.substr(first));
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// ProductIdx's key: PRODUCT, VER, OS and NUM, compared as bytes. They lie
// next to each other in the record, NUM apart.
std::string ProductKey(const ArticleRecord& r) {
  std::string key(Text(r.PRODUCT));
  key += Text(r.VER);
  key += Text(r.OS);
  key += Text(r.NUM);
  return key;
}

// An order-free digest of the records an index visits: two indexes over
// the same records have the same count and digest.
struct Digest {
  int64_t count = 0;
  uint64_t sum = 0;

  void Add(const ArticleRecord& record) {
    // XXH3: a byte-at-a-time hash was a quarter of the check's time, and
    // the check runs before every change.
    const auto bytes = Bytes(record);
    ++count;
    sum += XXH3_64bits(bytes.data(), bytes.size());
  }
  friend bool operator==(const Digest&, const Digest&) = default;
};

// True when `b` may follow `a` in `index`.
bool InOrder(std::string_view index, const ArticleRecord& a, const ArticleRecord& b) {
  if (index == kNumIdx) return CompareBytes(Text(a.NUM), Text(b.NUM)) <= 0;
  if (index == kStartIdx) return a.START <= b.START;
  return CompareBytes(ProductKey(a), ProductKey(b)) <= 0;
}

// Adds every record of `table` to `digest` in stored order; the table must
// have no index selected yet.
base::Status StoredRecords(Engine& table, Digest& digest) {
  return WalkIndex(table, "", [&](const ArticleRecord& record) {
    digest.Add(record);
    return base::Status::Ok();
  });
}

// Where a body lies, and whose it is, for the overlap check.
struct Extent {
  int64_t start;
  int64_t length;
  std::array<char, 6> num;
};

// Sets the report's outside and trailing bytes from `extents`, sorted by
// START: the bodies' bytes that lie in the file, overlaps counted once.
void CountOutsideBytes(const std::vector<Extent>& extents, CollectionReport& report) {
  int64_t covered = 0;
  int64_t covered_to = 0;  // the last byte counted so far
  for (const Extent& e : extents) {
    const int64_t first = std::max(e.start, covered_to + 1);
    const int64_t last = std::min(e.start - 1 + e.length, report.text_length);
    if (last >= first) {
      covered += last - first + 1;
      covered_to = last;
    }
  }
  report.outside_bytes = report.text_length - covered;
  report.trailing_bytes = report.text_length - covered_to;
}

constexpr std::string_view kIndexes[] = {kNumIdx, kStartIdx, kProductIdx};

// What the walks of the indexes gather for the checks that follow them.
struct IndexWalks {
  Digest digests[std::size(kIndexes)];
  std::vector<Extent> extents;
  // Each NUM's bytes as a big-endian number, which sorts as the bytes do.
  std::vector<uint64_t> nums;
};

uint64_t NumBits(const ArticleRecord& r) {
  uint64_t bits = 0;
  for (char c : r.NUM) bits = bits << 8 | static_cast<unsigned char>(c);
  return bits;
}

// The checks of one record on the first walk: its NUM, where its body lies.
void CheckRecord(const ArticleRecord& r, CollectionReport& report, IndexWalks& walks) {
  std::vector<std::string>& problems = report.problems;
  if (!WellFormedNum(r)) {
    problems.push_back(Name(r) + ": NUM is not 1 to 6 digits right-justified behind blanks");
  }
  walks.nums.push_back(NumBits(r));
  const int64_t start = r.START;
  const int64_t length = r.LENGTH;
  const std::string where =
      ": body at START " + std::to_string(start) + ", LENGTH " + std::to_string(length);
  if (start < 1 || length < 0) {
    problems.push_back(Name(r) + where + " is no place in a file");
  } else if (start - 1 + length > report.text_length) {
    problems.push_back(Name(r) + where + " runs past the end of the text file (to byte " +
                       std::to_string(start - 1 + length) + " of " +
                       std::to_string(report.text_length) + ")");
  }
  if (start >= 1 && length > 0) walks.extents.push_back({start, length, r.NUM});
}

// Walks index `i` of kIndexes, checking its order (and on the first each
// record). False when damage ended the reads: nothing more can be read.
bool WalkOneIndex(Engine& table, std::size_t i, CollectionReport& report, IndexWalks& walks) {
  std::vector<std::string>& problems = report.problems;
  const std::string_view index = kIndexes[i];
  bool has_previous = false;
  ArticleRecord previous{};
  int out_of_order = 0;
  const base::Status walked = WalkIndex(table, index, [&](const ArticleRecord& r) {
    walks.digests[i].Add(r);
    if (has_previous && !InOrder(index, previous, r) && ++out_of_order <= 3) {
      problems.push_back(std::string(index) + " is out of order: " + Name(r) + " comes after " +
                         Name(previous));
    }
    previous = r;
    has_previous = true;
    if (i == 0) CheckRecord(r, report, walks);
    return base::Status::Ok();
  });
  if (!walked.ok()) {
    problems.push_back(std::string(index) + " cannot be read after " +
                       std::to_string(walks.digests[i].count) + " records: " + walked.Message());
    if (walked.code() == base::kCollectionDamaged) return false;
  }
  if (out_of_order > 3) {
    problems.push_back(std::string(index) + ": " + std::to_string(out_of_order - 3) +
                       " more records out of order");
  }
  return true;
}

// Each index in turn, as WalkOneIndex; false as it says.
bool WalkIndexes(Engine& table, CollectionReport& report, IndexWalks& walks) {
  for (std::size_t i = 0; i < std::size(kIndexes); ++i) {
    if (!WalkOneIndex(table, i, report, walks)) return false;
  }
  return true;
}

// The table and every index hold the same records.
void CompareDigests(bool stored, const Digest& table, const IndexWalks& walks,
                    std::vector<std::string>& problems) {
  const Digest& numbers = walks.digests[0];
  if (stored && table.count != numbers.count) {
    problems.push_back("NumIdx has " + std::to_string(numbers.count) + " records, the table has " +
                       std::to_string(table.count));
  } else if (stored && !(table == numbers)) {
    problems.push_back("NumIdx and the table hold different records");
  }
  for (std::size_t i = 1; i < std::size(kIndexes); ++i) {
    if (walks.digests[i].count != numbers.count) {
      problems.push_back(std::string(kIndexes[i]) + " has " +
                         std::to_string(walks.digests[i].count) + " records, NumIdx has " +
                         std::to_string(numbers.count));
    } else if (!(walks.digests[i] == numbers)) {
      problems.push_back(std::string(kIndexes[i]) + " and NumIdx hold different records");
    }
  }
}

// Each NUM used by more than one record, named once, in byte order.
void CheckUniqueNums(std::vector<uint64_t>& nums, std::vector<std::string>& problems) {
  std::sort(nums.begin(), nums.end());
  for (std::size_t i = 1; i < nums.size(); ++i) {
    if (nums[i] == nums[i - 1] && (i == 1 || nums[i - 1] != nums[i - 2])) {
      ArticleRecord shown{};
      for (std::size_t b = 0; b < kNumWidth; ++b) {
        shown.NUM[b] = static_cast<char>(nums[i] >> (8 * (kNumWidth - 1 - b)));
      }
      problems.push_back(Name(shown) + ": NUM is used by more than one record");
    }
  }
}

// In START order (sorted here) each body must end before the next begins.
// An empty body holds no byte and overlaps nothing.
void CheckOverlaps(std::vector<Extent>& extents, std::vector<std::string>& problems) {
  const auto by_start = [](const Extent& a, const Extent& b) { return a.start < b.start; };
  // A build writes the bodies in NumIdx's order, so they mostly come with
  // no two STARTs alike and in order, which only one order sorts them into.
  const bool rising =
      std::adjacent_find(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) {
        return a.start >= b.start;
      }) == extents.end();
  if (!rising) std::sort(extents.begin(), extents.end(), by_start);
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const Extent& a = extents[i - 1];
    const Extent& b = extents[i];
    if (a.start + a.length > b.start) {
      ArticleRecord ra{};
      ArticleRecord rb{};
      ra.NUM = a.num;
      rb.NUM = b.num;
      problems.push_back(Name(ra) + " and " + Name(rb) + ": bodies overlap (START " +
                         std::to_string(a.start) + " LENGTH " + std::to_string(a.length) +
                         ", START " + std::to_string(b.start) + " LENGTH " +
                         std::to_string(b.length) + ")");
    }
  }
}

// An entry of the Sources table folded into the digest `h` of the ones
// before it, in their order. The digest lives only in this process (what a
// failed change left is told by comparing two of them).
uint64_t HashOn(uint64_t h, std::string_view key, std::string_view value) {
  const uint64_t k = XXH3_64bits(key.data(), key.size());
  const uint64_t entry = XXH3_64bits_withSeed(value.data(), value.size(), k);
  return (h ^ entry) * 1099511628211ull;
}

// The Sources table as its writers lay it out: a source's entry is its
// number (i32), size (i64), modification time (i64) and hash (u64),
// little-endian, then the address it gave for itself; the highest number
// ever given (i32) lies under a key no path has.
using internal::kHighestKey;
using internal::kSourcesDatabase;
constexpr std::size_t kSourceFixedSize = 4 + 8 + 8 + 8;
// A path longer than the engine's keys is kept under its first bytes, a
// NUL and 16 hex digits of a hash of the whole.
constexpr std::size_t kMaxSourceKey = 511;
constexpr std::size_t kHashDigits = 16;

// Whether `key` is the key of one path: the path itself, or a long path's
// first bytes and hash. Any other key could stand beside the one a path
// is kept under, and two entries would speak for one source.
bool IsSourceKey(std::string_view key) {
  const std::size_t nul = key.find('\0');
  if (nul == std::string_view::npos) return !key.empty() && key.size() <= kMaxSourceKey;
  if (key.size() != kMaxSourceKey || nul != kMaxSourceKey - kHashDigits - 1) return false;
  return key.substr(nul + 1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A key as a sentence may show it: control bytes and NUL as '?'.
std::string ShownKey(std::string_view key) {
  std::string shown;
  for (char c : key.substr(0, std::min<std::size_t>(key.size(), 120))) {
    shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
  }
  if (key.size() > 120) shown += "...";
  return "\"" + shown + "\"";
}

}  // namespace

namespace internal {

bool IsSoundSourceEntry(std::string_view key, std::string_view value, int32_t& number) {
  number = 0;
  if (!IsSourceKey(key) || value.size() < kSourceFixedSize) return false;
  int64_t size = 0;
  std::memcpy(&number, value.data(), sizeof number);
  std::memcpy(&size, value.data() + 4, sizeof size);
  return number >= 0 && number <= 999999 && size >= 0;
}

std::string ShownSourceKey(std::string_view key) { return ShownKey(key); }

}  // namespace internal

base::Status CheckSources(Engine& table, std::vector<std::string>& problems, uint64_t* digest) {
  uint64_t hash = 1469598103934665603ull;
  int32_t highest = -1;
  bool has_highest = false;
  int32_t highest_remembered = -1;
  // By number, the first key met holding it (in the table's map, which
  // stays open for the walk); grown to the highest number met.
  std::vector<std::string_view> holder;
  int held_twice = 0;
  int malformed = 0;
  const auto bad = [&](std::string sentence) {
    if (++malformed <= 3) problems.push_back(std::move(sentence));
  };
  const base::Status walked = WalkNamed(table, kSourcesDatabase, [&](const NamedEntry& entry) {
    hash = HashOn(hash, entry.key, entry.value);
    if (entry.key == kHighestKey) {
      if (entry.value.size() != sizeof(int32_t)) {
        bad("the Sources table's highest number ever given is damaged");
        return base::Status::Ok();
      }
      std::memcpy(&highest, entry.value.data(), sizeof highest);
      has_highest = true;
      if (highest < -1 || highest > 999999) {
        bad("the Sources table's highest number ever given is " + std::to_string(highest));
      }
      return base::Status::Ok();
    }
    if (!IsSourceKey(entry.key)) {
      bad("the Sources table has a key that is no path's: " + ShownKey(entry.key));
      return base::Status::Ok();
    }
    int32_t number = 0;
    if (!internal::IsSoundSourceEntry(entry.key, entry.value, number)) {
      bad("what the Sources table remembers of " + ShownKey(entry.key) + " is damaged");
      return base::Status::Ok();
    }
    highest_remembered = std::max(highest_remembered, number);
    const auto slot = static_cast<std::size_t>(number);
    if (slot >= holder.size()) holder.resize(std::max(slot + 1, 2 * holder.size()));
    if (holder[slot].data() == nullptr) {
      holder[slot] = entry.key;
    } else if (++held_twice <= 3) {
      problems.push_back("the Sources table gives number " + std::to_string(number) +
                         " to two sources, " + ShownKey(holder[slot]) + " and " +
                         ShownKey(entry.key));
    }
    return base::Status::Ok();
  });
  if (!walked.ok()) {
    problems.push_back("the Sources table cannot be read: " + walked.Message());
    return walked.code() == base::kCollectionDamaged ? base::Status::Ok() : walked;
  }
  if (malformed > 3) {
    problems.push_back("the Sources table: " + std::to_string(malformed - 3) +
                       " more entries damaged");
  }
  if (held_twice > 3) {
    problems.push_back("the Sources table: " + std::to_string(held_twice - 3) +
                       " more numbers held by two sources");
  }
  // A writer gives new sources numbers above the highest ever given: one
  // below a remembered number would give that number again.
  if (highest_remembered >= 0 && (!has_highest || highest < highest_remembered)) {
    problems.push_back("the Sources table remembers number " + std::to_string(highest_remembered) +
                       ", above the highest it says was ever given (" +
                       (has_highest ? std::to_string(highest) : std::string("none")) + ")");
  }
  if (digest != nullptr) *digest = hash;
  return base::Status::Ok();
}

base::Status CheckTitleIndex(Engine& table, std::vector<std::string>& problems) {
  TitleIndex index;
  bool usable = false;
  base::Status opened = OpenTitleIndex(table, index, usable);
  if (opened.ok()) opened = index.OpenChunks();
  if (!opened.ok()) {
    problems.push_back(opened.Message());
    return opened.code() == base::kCollectionDamaged ? base::Status::Ok() : opened;
  }
  if (index.chunks().empty() && !usable) return base::Status::Ok();
  if (!usable) {
    problems.push_back(
        "the title index was written for another state of the table; searches walk the table "
        "instead (torvdb compact writes it again)");
    return base::Status::Ok();
  }
  // Each chunk whole: its runs, its rows' ends, its first key.
  for (const TitleChunk& chunk : index.chunks()) {
    std::vector<TitleRow> rows;
    const base::Status read = DecodeTitleRows(chunk.bytes, rows);
    if (!read.ok()) {
      problems.push_back(read.Message());
      return base::Status::Ok();
    }
  }
  uint64_t row = 0;
  int wrong = 0;
  const base::Status walked = WalkIndex(table, kProductIdx, [&](const ArticleRecord& record) {
    if (row < index.rows()) {
      const TitleChunk& chunk = index.chunks()[index.ChunkOf(row)];
      const auto r = static_cast<uint32_t>(row - chunk.first_row);
      const TitleRow want = RowOf(record);
      if ((chunk.Num(r) != want.num || chunk.Title(r) != want.title ||
           chunk.Origin(r) != want.origin) &&
          ++wrong <= 3) {
        problems.push_back("the title index's row " + std::to_string(row + 1) +
                           " is not the record ProductIdx has there");
      }
    }
    ++row;
    return base::Status::Ok();
  });
  RETURN_IF_ERROR(walked);
  if (wrong > 3) {
    problems.push_back("the title index: " + std::to_string(wrong - 3) + " more rows wrong");
  }
  if (row != index.rows()) {
    problems.push_back("the title index has " + std::to_string(index.rows()) +
                       " rows, ProductIdx " + std::to_string(row) + " records");
  }
  return base::Status::Ok();
}

base::Status CheckOpenCollection(Collection& collection, CollectionReport& report) {
  report = CollectionReport{};
  RETURN_IF_ERROR(collection.text->Length(report.text_length));
  std::vector<std::string>& problems = report.problems;
  CollectionState& state = report.state;
  state.readable = true;
  TextBinding binding;
  if (const base::Status bound = collection.table->GetTextBinding(binding); !bound.ok()) {
    problems.push_back("the table's text binding cannot be read: " + bound.Message());
    if (bound.code() == base::kCollectionDamaged) return base::Status::Ok();
  }
  state.bound = binding.present;
  state.text_length = binding.length;
  state.fingerprint = binding.fingerprint;

  // The table itself, walked before any index is selected (the order the
  // records were added in): what the indexes must hold between them.
  Digest table;
  const base::Status stored = StoredRecords(*collection.table, table);
  state.records = table.count;
  state.records_digest = table.sum;
  if (!stored.ok()) {
    problems.push_back("the table cannot be read after " + std::to_string(table.count) +
                       " records: " + stored.Message());
    // A damaged file closes the table for good: nothing more can be read.
    if (stored.code() == base::kCollectionDamaged) return base::Status::Ok();
  }
  IndexWalks walks;
  if (!WalkIndexes(*collection.table, report, walks)) return base::Status::Ok();
  // The rest of the file (free space, further databases), read as a change
  // reads it before it writes.
  const base::Status whole = collection.table->VerifyWhole();
  if (!whole.ok()) problems.push_back(whole.Message());
  report.records = walks.digests[0].count;
  CompareDigests(stored.ok(), table, walks, problems);
  CheckUniqueNums(walks.nums, problems);
  CheckOverlaps(walks.extents, problems);
  CountOutsideBytes(walks.extents, report);
  // A damaged file closes the table for good: the rest cannot be read.
  if (whole.code() == base::kCollectionDamaged) return base::Status::Ok();
  const base::Status sources = CheckSources(*collection.table, problems, &state.sources_digest);
  if (!sources.ok())
    problems.push_back("the Sources table cannot be checked: " + sources.Message());
  const base::Status titles = CheckTitleIndex(*collection.table, problems);
  if (!titles.ok()) problems.push_back("the title index cannot be checked: " + titles.Message());
  return base::Status::Ok();
}

namespace {

// The check of CheckOpenCollection in pieces, each walk on a table of its
// own and a thread of its own, for a collection that passes it: true with
// the report filled when every piece found nothing wrong. Any problem, or
// a piece that could not run, is false: the caller then checks on one
// table, in order, so that what it reports (the first problem above all,
// which a writer's refusal quotes) stays as that order finds it.
bool CheckSoundInParallel(const std::string& dir, int64_t text_length, CollectionReport& report) {
  enum Piece { kStored, kNums, kStarts, kProducts, kWhole, kSources, kTitles, kPieces };
  std::unique_ptr<Engine> tables[kPieces];
  for (auto& table : tables) {
    table = MakeLoadedEngine();
    if (!OpenArticleTable(*table, dir).ok()) return false;
  }
  CollectionReport parts[kPieces];
  for (CollectionReport& part : parts) part.text_length = text_length;
  bool sound[kPieces] = {};
  TextBinding binding;
  Digest stored;
  IndexWalks walks;
  const auto run = [&](int piece) {
    Engine& table = *tables[piece];
    std::vector<std::string>& problems = parts[piece].problems;
    base::Status status;
    switch (piece) {
      case kStored:
        status = table.GetTextBinding(binding);
        if (status.ok()) status = StoredRecords(table, stored);
        break;
      case kNums:
      case kStarts:
      case kProducts:
        if (!WalkOneIndex(table, static_cast<std::size_t>(piece - kNums), parts[piece], walks)) {
          return;
        }
        if (piece == kNums) {
          CheckUniqueNums(walks.nums, problems);
          CheckOverlaps(walks.extents, problems);
          CountOutsideBytes(walks.extents, parts[piece]);
        }
        break;
      case kWhole:
        status = table.VerifyWhole();
        break;
      case kSources:
        status = CheckSources(table, problems, &parts[piece].state.sources_digest);
        break;
      case kTitles:
        status = CheckTitleIndex(table, problems);
        break;
    }
    table.Close();
    sound[piece] = status.ok() && problems.empty();
  };
  {
    std::vector<std::jthread> threads;
    {
      const SignalBlock hold;  // a writer's interrupting signals stay its own
      for (int piece = 1; piece < kPieces; ++piece) threads.emplace_back(run, piece);
    }
    run(0);
  }
  for (bool piece_sound : sound) {
    if (!piece_sound) return false;
  }
  std::vector<std::string> problems;
  CompareDigests(true, stored, walks, problems);
  if (!problems.empty()) return false;
  report = CollectionReport{};
  report.text_length = text_length;
  report.records = walks.digests[0].count;
  report.outside_bytes = parts[kNums].outside_bytes;
  report.trailing_bytes = parts[kNums].trailing_bytes;
  CollectionState& state = report.state;
  state.readable = true;
  state.bound = binding.present;
  state.text_length = binding.length;
  state.fingerprint = binding.fingerprint;
  state.records = stored.count;
  state.records_digest = stored.sum;
  state.sources_digest = parts[kSources].state.sources_digest;
  return true;
}

}  // namespace

base::Status CheckCollection(const std::string& dir, CollectionReport& report,
                             platform::FileSystem& files) {
  report = CollectionReport{};
  Collection collection;
  RETURN_IF_ERROR(OpenCollection(dir, collection, files));
  int64_t text_length = 0;
  RETURN_IF_ERROR(collection.text->Length(text_length));
  if (CheckSoundInParallel(Shown(dir), text_length, report)) {
    collection.table->Close();
    return base::Status::Ok();
  }
  const base::Status checked = CheckOpenCollection(collection, report);
  collection.table->Close();
  return checked;
}

CollectionState ReadCollectionState(const std::string& dir, std::vector<std::string>* problems,
                                    platform::FileSystem& files) {
  CollectionReport report;
  const base::Status checked = CheckCollection(dir, report, files);
  if (problems != nullptr) *problems = report.problems;
  if (checked.ok()) return report.state;
  CollectionState state;
  state.failure = checked.Message();
  return state;
}

base::Status CheckBeforeWriting(const std::string& dir, Replaces replaces,
                                platform::FileSystem& files) {
  const std::string shown = Shown(dir);
  CollectionReport report;
  const base::Status checked = CheckCollection(shown, report, files);
  CollectionState state = report.state;
  if (!checked.ok()) state.failure = checked.Message();
  internal::NoteStateBeforeChange(shown, state);
  if (!checked.ok()) return replaces == Replaces::kYes ? base::Status::Ok() : checked;
  if (report.problems.empty()) return base::Status::Ok();
  const std::size_t more = report.problems.size() - 1;
  return base::Status(base::kCollectionDamaged,
                      Join(shown, kDatabaseFile) + ": " + report.problems.front() +
                          (more == 0 ? std::string()
                                     : " (and " + std::to_string(more) +
                                           (more == 1 ? " more problem" : " more problems") + ")") +
                          " (torvdb check " + shown +
                          " lists the damage; torvdb compact --salvage " + shown +
                          " makes a sound collection of what still reads)");
}

}  // namespace store
