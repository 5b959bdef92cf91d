// A title index held in memory, for tests of its writers and its scan:
// the named database as a map, with the get, put and erase the writers and
// the reader are handed.
//
//   MemoryTitleDatabase db;
//   store::TitleIndexBuilder builder(db.Put(), 3);
//   ...; store::TitleIndex index; bool present; store::TitleIndex::Open(db.Get(), index, present);
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"
#include "store/title_index.h"
#include "store/title_index_format.h"
#include "store/title_index_writer.h"

namespace testing_support {

struct MemoryTitleDatabase {
  std::map<std::string, std::string, std::less<>> values;

  store::TitleIndexGet Get() {
    return [this](std::string_view key, std::string_view& value, bool& found) {
      const auto it = values.find(key);
      found = it != values.end();
      value = found ? std::string_view(it->second) : std::string_view();
      return base::Status::Ok();
    };
  }
  store::TitleIndexPut Put() {
    return [this](std::string_view key, std::string_view value) {
      values[std::string(key)] = std::string(value);
      return base::Status::Ok();
    };
  }
  store::TitleIndexDelete Erase() {
    return [this](std::string_view key) {
      const auto it = values.find(key);
      if (it != values.end()) values.erase(it);
      return base::Status::Ok();
    };
  }
};

// `records` in ProductIdx order (a stable sort by sort key).
inline std::vector<store::ArticleRecord> InProductOrder(std::vector<store::ArticleRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const store::ArticleRecord& a, const store::ArticleRecord& b) {
                     return store::SortKey(a) < store::SortKey(b);
                   });
  return records;
}

// Writes the index of `records` (sorted here) into `db`.
inline base::Status BuildTitleIndex(MemoryTitleDatabase& db,
                                    const std::vector<store::ArticleRecord>& records,
                                    uint32_t chunk_rows, const store::TextBinding& binding = {}) {
  store::TitleIndexBuilder builder(db.Put(), chunk_rows);
  for (const store::ArticleRecord& record : InProductOrder(records)) {
    RETURN_IF_ERROR(builder.Add(record));
  }
  return builder.Finish(binding);
}

}  // namespace testing_support
