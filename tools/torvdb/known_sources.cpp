#include "known_sources.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

// number, size, modification time, hash; then the origin's bytes.
constexpr std::size_t kFixedSize = 4 + 8 + 8 + 8;

template <typename T>
void Put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian, as every record of the file
  out.append(bytes, sizeof(T));
}

template <typename T>
T Get(std::string_view bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

}  // namespace

std::string EncodeKnownSource(const KnownSource& source) {
  std::string out;
  out.reserve(kFixedSize + source.origin_url.size());
  // The order and widths must match the offsets in DecodeKnownSource: 0, 4, 12 and 20, with the
  // origin from 28 to the end.
  Put(out, source.number);
  Put(out, source.size);
  Put(out, source.mtime_ns);
  Put(out, source.hash);
  out += source.origin_url;
  return out;
}

// The fields are filled before the range check, so `source` may hold refused values when this
// returns false.
bool DecodeKnownSource(std::string_view bytes, KnownSource& source) {
  if (bytes.size() < kFixedSize) return false;
  source.number = Get<int32_t>(bytes, 0);
  source.size = Get<int64_t>(bytes, 4);
  source.mtime_ns = Get<int64_t>(bytes, 12);
  source.hash = Get<uint64_t>(bytes, 20);
  source.origin_url = std::string(bytes.substr(kFixedSize));
  return source.number >= 0 && source.number <= 999999 && source.size >= 0;
}

base::Status LoadKnownSources(const std::string& dir, KnownSources& known,
                              int32_t& highest_in_use) {
  known = KnownSources{};
  highest_in_use = -1;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(dir) / store::kDatabaseFile, error)) {
    return base::Status::Ok();
  }
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection));
  const base::Status walked =
      store::WalkIndex(*collection.table, store::kNumIdx, [&](const store::ArticleRecord& record) {
        int32_t value = 0;
        for (char c : store::Text(record.NUM)) {
          if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
        }
        highest_in_use = std::max(highest_in_use, value);
        return base::Status::Ok();
      });
  collection.table->Close();
  return walked;
}

uint64_t ContentHash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

ContentHasher::~ContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

// Pieces may be cut anywhere: the digest equals ContentHash of the same bytes joined.
void ContentHasher::Update(std::string_view bytes) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), bytes.data(), bytes.size());
}

uint64_t ContentHasher::Digest() const {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

}  // namespace torvdb
