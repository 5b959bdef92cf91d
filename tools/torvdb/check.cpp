#include "check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/article_number.h"
#include "check_titles.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

constexpr std::size_t kMaxProblemsShown = 50;

// "Q42" for a well formed NUM, otherwise the stored bytes in quotes.
std::string Name(const store::ArticleRecord& record) {
  const std::string_view num = store::Text(record.NUM);
  const auto first = num.find_first_not_of(' ');
  if (first != std::string_view::npos && base::IsArticleNumber(num.substr(first))) {
    return "Q" + std::string(num.substr(first));
  }
  std::string shown = "NUM \"";
  for (char c : num) shown += (static_cast<unsigned char>(c) < 32) ? '?' : c;
  return shown + "\"";
}

// True when NUM is digits right-justified behind blanks, at least one digit.
bool WellFormedNum(const store::ArticleRecord& record) {
  const std::string_view num = store::Text(record.NUM);
  const auto first = num.find_first_not_of(' ');
  return first != std::string_view::npos && base::IsArticleNumber(num.substr(first));
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// ProductIdx's key: PRODUCT, VER, OS and NUM, compared as bytes. They lie
// next to each other in the record, NUM apart.
std::string ProductKey(const store::ArticleRecord& r) {
  std::string key(store::Text(r.PRODUCT));
  key += store::Text(r.VER);
  key += store::Text(r.OS);
  key += store::Text(r.NUM);
  return key;
}

// An order-free digest of the records an index visits: two indexes over
// the same records have the same count and digest.
struct Digest {
  int64_t count = 0;
  uint64_t sum = 0;

  void Add(const store::ArticleRecord& record) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a, then a final mix
    for (char c : store::Bytes(record)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    ++count;
    sum += h;
  }
  friend bool operator==(const Digest&, const Digest&) = default;
};

// True when `b` may follow `a` in `index`.
bool InOrder(std::string_view index, const store::ArticleRecord& a, const store::ArticleRecord& b) {
  if (index == store::kNumIdx) return CompareBytes(store::Text(a.NUM), store::Text(b.NUM)) <= 0;
  if (index == store::kStartIdx) return a.START <= b.START;
  return CompareBytes(ProductKey(a), ProductKey(b)) <= 0;
}

// Adds every record of `table` to `digest` in stored order; the table must
// have no index selected yet.
base::Status StoredRecords(store::Engine& table, Digest& digest) {
  RETURN_IF_ERROR(table.MoveFirst());
  store::ArticleRecord record{};
  for (;;) {
    bool at_end = false;
    RETURN_IF_ERROR(table.EndOfTable(at_end));
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(table.Retrieve(store::Bytes(record)));
    digest.Add(record);
    RETURN_IF_ERROR(table.MoveNext());
  }
}

// Where a body lies, and whose it is, for the overlap check.
struct Extent {
  int64_t start;
  int64_t length;
  std::array<char, 6> num;
};

// Sets the report's outside and trailing bytes from `extents`, sorted by
// START: the bodies' bytes that lie in the file, overlaps counted once.
void CountOutsideBytes(const std::vector<Extent>& extents, CheckReport& report) {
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

constexpr std::string_view kIndexes[] = {store::kNumIdx, store::kStartIdx, store::kProductIdx};

// What the walks of the indexes gather for the checks that follow them.
struct IndexWalks {
  Digest digests[std::size(kIndexes)];
  std::vector<Extent> extents;
  std::vector<std::string> nums;
};

// The checks of one record on the first walk: its NUM, where its body lies.
void CheckRecord(const store::ArticleRecord& r, CheckReport& report, IndexWalks& walks) {
  std::vector<std::string>& problems = report.problems;
  if (!WellFormedNum(r)) {
    problems.push_back(Name(r) + ": NUM is not 1 to 6 digits right-justified behind blanks");
  }
  walks.nums.emplace_back(store::Text(r.NUM));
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

// Walks each index, checking its order (and on the first walk each
// record). False when damage ended the reads: nothing more can be read.
bool WalkIndexes(store::Engine& table, CheckReport& report, IndexWalks& walks) {
  std::vector<std::string>& problems = report.problems;
  for (std::size_t i = 0; i < std::size(kIndexes); ++i) {
    const std::string_view index = kIndexes[i];
    bool has_previous = false;
    store::ArticleRecord previous{};
    int out_of_order = 0;
    const base::Status walked = store::WalkIndex(table, index, [&](const store::ArticleRecord& r) {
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

// Each NUM used by more than one record, named once.
void CheckUniqueNums(std::vector<std::string>& nums, std::vector<std::string>& problems) {
  std::sort(nums.begin(), nums.end());
  for (std::size_t i = 1; i < nums.size(); ++i) {
    if (nums[i] == nums[i - 1] && (i == 1 || nums[i - 1] != nums[i - 2])) {
      store::ArticleRecord shown{};
      std::copy(nums[i].begin(), nums[i].end(), shown.NUM.begin());
      problems.push_back(Name(shown) + ": NUM is used by more than one record");
    }
  }
}

// In START order (sorted here) each body must end before the next begins.
// An empty body holds no byte and overlaps nothing.
void CheckOverlaps(std::vector<Extent>& extents, std::vector<std::string>& problems) {
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < extents.size(); ++i) {
    const Extent& a = extents[i - 1];
    const Extent& b = extents[i];
    if (a.start + a.length > b.start) {
      store::ArticleRecord ra{};
      store::ArticleRecord rb{};
      ra.NUM = a.num;
      rb.NUM = b.num;
      problems.push_back(Name(ra) + " and " + Name(rb) + ": bodies overlap (START " +
                         std::to_string(a.start) + " LENGTH " + std::to_string(a.length) +
                         ", START " + std::to_string(b.start) + " LENGTH " +
                         std::to_string(b.length) + ")");
    }
  }
}

}  // namespace

base::Status CheckCollection(const std::string& dir, CheckReport& report) {
  report = CheckReport{};
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection));
  RETURN_IF_ERROR(collection.text->Length(report.text_length));
  std::vector<std::string>& problems = report.problems;

  // The table itself, walked before any index is selected (the order the
  // records were added in): what the indexes must hold between them.
  Digest table;
  const base::Status stored = StoredRecords(*collection.table, table);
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
  if (const base::Status whole = collection.table->VerifyWhole(); !whole.ok()) {
    problems.push_back(whole.Message());
  }
  report.records = walks.digests[0].count;
  CompareDigests(stored.ok(), table, walks, problems);
  CheckUniqueNums(walks.nums, problems);
  CheckOverlaps(walks.extents, problems);
  CountOutsideBytes(walks.extents, report);
  const base::Status titles = CheckTitleIndex(*collection.table, problems);
  if (!titles.ok()) problems.push_back("the title index cannot be checked: " + titles.Message());
  return base::Status::Ok();
}

int RunCheck(const Invocation& invocation, const Streams& streams) {
  const std::string& dir = invocation.collection;
  CheckReport report;
  const base::Status opened = CheckCollection(dir, report);
  if (!opened.ok()) {
    return Failure(streams, "check",
                   "cannot open the collection in " + dir + ": " + opened.Message());
  }
  for (std::size_t i = 0; i < report.problems.size() && i < kMaxProblemsShown; ++i) {
    streams.err << "torvdb check: " << report.problems[i] << "\n";
  }
  if (report.problems.size() > kMaxProblemsShown) {
    streams.err << "torvdb check: ... and " << report.problems.size() - kMaxProblemsShown
                << " more problems\n";
  }
  if (report.outside_bytes > 0 && !invocation.quiet) {
    streams.err << "torvdb check: " << report.outside_bytes
                << " bytes of the text file lie outside every body (" << report.trailing_bytes
                << " of them after the last body): no search credits them; torvdb compact "
                   "drops them\n";
  }
  streams.out << dir << ": " << report.records << " records, " << report.text_length
              << " bytes of text: "
              << (report.problems.empty() ? "OK"
                                          : std::to_string(report.problems.size()) + " problems")
              << "\n";
  return report.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace torvdb
