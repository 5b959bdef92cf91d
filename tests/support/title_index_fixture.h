// A title index held in memory, for tests of its writers and its scan:
// the named database as a map, with the get, put and erase the writers and
// the reader are handed.
//
//   MemoryTitleDatabase db;
//   store::TitleIndexBuilder builder(db.Put(), 3);
//   ...; store::TitleIndex index; bool present; store::TitleIndex::Open(db.Get(), index, present);
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/engine.h"
#include "store/isam_library.h"
#include "store/isam_writer.h"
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

// Where the parts of a chunk's bytes lie, for tests that spoil them.
struct ChunkPlaces {
  std::size_t text = 0;  // row 0's title
  std::size_t nums = 0;
  std::size_t runs = 0;
};
inline ChunkPlaces PlacesOf(const std::string& chunk) {
  store::TitleChunkLayout layout;
  ChunkPlaces places;
  if (!store::DecodeTitleChunk(chunk, layout).ok()) return places;
  places.text = static_cast<std::size_t>(layout.text - chunk.data());
  places.nums = static_cast<std::size_t>(layout.nums - chunk.data());
  places.runs = static_cast<std::size_t>(layout.run_bytes - chunk.data());
  return places;
}

// Changes the named databases of the collection file `database` in one
// committed transaction, as a writer that knows them would.
inline base::Status ChangeNamed(const std::string& database,
                                const std::function<base::Status(store::NamedWriter&)>& change) {
  const TorvIsamApi* api = nullptr;
  RETURN_IF_ERROR(store::internal::LoadIsam({}, api));
  store::IsamWriterHandle writer;
  writer.api = api;
  const std::vector<uint8_t> d = store::ArticleDescription();
  RETURN_IF_ERROR(writer.Check(
      api->open_database(database.c_str(), "PLIXIndex", d.data(), d.size(), &writer.handle)));
  RETURN_IF_ERROR(change(*store::internal::MakeNamedWriter(*api, writer.handle)));
  return writer.Commit();
}

// Rewrites the value of `key` of the title index in `database` as `edit`
// leaves a copy of it.
inline base::Status EditTitleValue(const std::string& database, std::string_view key,
                                   const std::function<void(std::string&)>& edit) {
  return ChangeNamed(database, [&](store::NamedWriter& w) {
    std::string_view value;
    bool found = false;
    RETURN_IF_ERROR(w.GetNamed(store::kTitleIndexDatabase, key, value, found));
    std::string copy(value);
    edit(copy);
    return w.PutNamed(store::kTitleIndexDatabase, key, copy);
  });
}

}  // namespace testing_support
