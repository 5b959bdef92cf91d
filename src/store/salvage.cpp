// The repair of a collection check refuses (store/salvage.h).

#include "store/salvage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "store/collection.h"
#include "store/collection_check.h"

namespace store {
namespace {

// What the readings of the old collection said of one number.
struct Seen {
  ArticleRecord record;
  bool conflict = false;  // another reading gave other bytes
  bool twice = false;     // one reading gave the number to two records
};

// "Q42", or the stored bytes of a NUM that is no number.
std::string ArticleName(std::string_view num) {
  const std::size_t first = num.find_first_not_of(' ');
  const std::string_view digits = first == std::string_view::npos ? "" : num.substr(first);
  const bool number =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  if (number) return "Q" + std::string(digits);
  std::string shown = "NUM \"";
  for (char c : num) shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
  return shown + "\"";
}

bool WellFormed(std::string_view num) { return ArticleName(num)[0] == 'Q'; }

int64_t NumberValue(std::string_view num) {
  int64_t value = 0;
  for (const char c : num) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

// The table in the order the records were added, before any index is
// selected.
base::Status WalkStored(Engine& table,
                        const std::function<base::Status(const ArticleRecord&)>& visit) {
  RETURN_IF_ERROR(table.MoveFirst());
  ArticleRecord record{};
  for (;;) {
    bool at_end = false;
    RETURN_IF_ERROR(table.EndOfTable(at_end));
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(table.Retrieve(Bytes(record)));
    RETURN_IF_ERROR(visit(record));
    RETURN_IF_ERROR(table.MoveNext());
  }
}

// One reading of the records, on a table opened for it alone (damage
// closes a table for good): the table itself (`index` empty) or an index.
base::Status Read(const std::string& dir, std::string_view index, std::map<std::string, Seen>& seen,
                  SalvageReport& report) {
  Collection collection;
  RETURN_IF_ERROR(OpenCollection(dir, collection));
  std::set<std::string> here;
  const auto visit = [&](const ArticleRecord& r) {
    std::string num(Text(r.NUM));
    const auto [at, fresh] = seen.emplace(num, Seen{r});
    if (!here.insert(num).second) {
      at->second.twice = true;
    } else if (!fresh && std::memcmp(&at->second.record, &r, sizeof r) != 0) {
      at->second.conflict = true;
    }
    return base::Status::Ok();
  };
  const base::Status walked = index.empty() ? WalkStored(*collection.table, visit)
                                            : WalkIndex(*collection.table, index, visit);
  collection.table->Close();
  if (!walked.ok()) {
    report.lost.push_back((index.empty() ? std::string("the table") : std::string(index)) +
                          " could not be read past " + std::to_string(here.size()) + " records (" +
                          walked.Message() + "): an article only the rest of it held is lost");
  }
  return base::Status::Ok();
}

// The sources worth remembering: sound entries whose number no other
// entry holds; the highest number ever given, kept at least as high.
base::Status ReadSources(const std::string& dir,
                         std::vector<std::pair<std::string, std::string>>& kept, int32_t& highest,
                         SalvageReport& report) {
  Collection collection;
  RETURN_IF_ERROR(OpenCollection(dir, collection));
  std::vector<std::pair<std::string, std::string>> sound;
  std::map<int32_t, int> holders;
  highest = -1;
  const base::Status walked =
      WalkNamed(*collection.table, internal::kSourcesDatabase, [&](const NamedEntry& entry) {
        if (entry.key == internal::kHighestKey) {
          int32_t value = -1;
          if (entry.value.size() == sizeof value)
            std::memcpy(&value, entry.value.data(), sizeof value);
          if (value >= -1 && value <= 999999) highest = std::max(highest, value);
          return base::Status::Ok();
        }
        int32_t number = 0;
        if (!internal::IsSoundSourceEntry(entry.key, entry.value, number)) {
          report.lost.push_back("the remembered source " + internal::ShownSourceKey(entry.key) +
                                ": its entry is damaged");
          return base::Status::Ok();
        }
        ++holders[number];
        sound.emplace_back(std::string(entry.key), std::string(entry.value));
        return base::Status::Ok();
      });
  collection.table->Close();
  if (!walked.ok()) {
    report.lost.push_back("the Sources table could not be read to its end (" + walked.Message() +
                          "): the sources it remembers past that are forgotten");
  }
  for (auto& [key, value] : sound) {
    int32_t number = 0;
    std::memcpy(&number, value.data(), sizeof number);
    if (holders[number] > 1) {
      report.lost.push_back("the remembered source " + internal::ShownSourceKey(key) + ": number " +
                            std::to_string(number) + " is held by another source too");
      continue;
    }
    highest = std::max(highest, number);
    kept.emplace_back(std::move(key), std::move(value));
  }
  return base::Status::Ok();
}

}  // namespace

base::Status SalvageCollection(const std::string& dir, CollectionBuilder& builder,
                               SalvageReport& report) {
  report = SalvageReport{};
  CollectionLock lock;
  RETURN_IF_ERROR(lock.Acquire(dir));
  Collection collection;
  RETURN_IF_ERROR(OpenCollection(dir, collection));
  RETURN_IF_ERROR(collection.text->Length(report.text_before));
  collection.table->Close();

  // Every copy of each record that reads: the table and each index.
  std::map<std::string, Seen> seen;
  for (const std::string_view index : {std::string_view(), kNumIdx, kStartIdx, kProductIdx}) {
    RETURN_IF_ERROR(Read(dir, index, seen, report));
  }
  std::vector<const ArticleRecord*> kept;
  for (const auto& [num, s] : seen) {
    const ArticleRecord& r = s.record;
    const std::string name = ArticleName(num);
    if (s.twice) {
      report.lost.push_back(name + ": its number is used by more than one record");
    } else if (s.conflict) {
      report.lost.push_back(name + ": the table and its indexes hold different versions of it");
    } else if (!WellFormed(num)) {
      report.lost.push_back(name + ": NUM is not 1 to 6 digits right-justified behind blanks");
    } else if (r.START < 1 || r.LENGTH < 0 ||
               int64_t{r.START} - 1 + r.LENGTH > report.text_before) {
      report.lost.push_back(name + ": its body at START " + std::to_string(r.START) + ", LENGTH " +
                            std::to_string(r.LENGTH) + " lies outside the text file");
    } else {
      kept.push_back(&r);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const ArticleRecord* a, const ArticleRecord* b) {
    const int64_t x = NumberValue(Text(a->NUM));
    const int64_t y = NumberValue(Text(b->NUM));
    return x != y ? x < y : Text(a->NUM) < Text(b->NUM);
  });
  std::vector<std::pair<std::string, std::string>> sources;
  int32_t highest = -1;
  RETURN_IF_ERROR(ReadSources(dir, sources, highest, report));

  RETURN_IF_ERROR(OpenCollection(dir, collection));
  RETURN_IF_ERROR(builder.BeginSalvage(dir));
  std::string body;
  for (const ArticleRecord* record : kept) {
    body.assign(static_cast<std::size_t>(record->LENGTH), '\0');
    RETURN_IF_ERROR(collection.text->Read(record->START, body));
    RETURN_IF_ERROR(builder.Add(*record, body));
  }
  collection.table->Close();
  NamedWriter* named = builder.named();
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  for (const auto& [key, value] : sources) {
    RETURN_IF_ERROR(named->PutNamed(internal::kSourcesDatabase, key, value));
  }
  if (highest >= 0) {
    std::string value(sizeof highest, '\0');
    std::memcpy(value.data(), &highest, sizeof highest);
    RETURN_IF_ERROR(named->PutNamed(internal::kSourcesDatabase, internal::kHighestKey, value));
  }
  report.articles = builder.record_count();
  report.sources = static_cast<int64_t>(sources.size());
  report.text_after = builder.text_length();
  return builder.Commit(&lock);
}

}  // namespace store
