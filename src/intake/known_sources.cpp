#include "intake/known_sources.h"

// XXH3 from the header alone: every command that reads or changes what a
// collection remembers (search and remove too) hashes a long key, and none
// should load a library for it.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/article_number.h"
#include "store/collection.h"
#include "store/record.h"

namespace intake {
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

// The key of the highest number ever given: no path holds a NUL byte.
constexpr std::string_view kHighestKey("\0highest", 8);

// The engine's keys hold at most 511 bytes: a longer path is kept under its
// first bytes and a hash of the whole, which no path of 511 bytes or fewer
// can be (the NUL byte).
constexpr std::size_t kMaxKey = kMaxStoredKey;

int32_t NumberOf(std::string_view num) {
  int32_t value = 0;
  for (char c : num) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string StoredKey(std::string_view path) {
  if (path.size() <= kMaxKey) return std::string(path);
  const uint64_t hash = XXH3_64bits(path.data(), path.size());
  std::string key(path.substr(0, kMaxKey - 17));
  key += '\0';
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) key += kHex[(hash >> shift) & 0xF];
  return key;
}

KnownSourceTable::const_iterator KnownSourceTable::lower_bound(std::string_view key) const {
  return std::lower_bound(entries_.begin(), entries_.end(), key,
                          [](const value_type& entry, std::string_view k) { return entry.first < k; });
}

KnownSourceTable::const_iterator KnownSourceTable::find(std::string_view key) const {
  const auto it = lower_bound(key);
  return it != entries_.end() && it->first == key ? it : entries_.end();
}

KnownSource& KnownSourceTable::operator[](std::string_view key) {
  const auto at = entries_.begin() + (lower_bound(key) - entries_.cbegin());
  if (at != entries_.end() && at->first == key) return at->second;
  return entries_.emplace(at, std::string(key), KnownSource{})->second;
}

void KnownSourceTable::Append(std::string key, KnownSource source) {
  if (entries_.empty() || entries_.back().first < key) {
    entries_.emplace_back(std::move(key), std::move(source));
    return;
  }
  (*this)[key] = std::move(source);
}

const KnownSource* KnownSources::Find(std::string_view path) const {
  const auto it = path.size() <= kMaxKey ? by_path.find(path) : by_path.find(StoredKey(path));
  return it == by_path.end() ? nullptr : &it->second;
}

const SetAsideSource* KnownSources::FindSetAside(std::string_view path) const {
  if (set_aside.empty()) return nullptr;
  const auto it = path.size() <= kMaxKey ? set_aside.find(path) : set_aside.find(StoredKey(path));
  return it == set_aside.end() ? nullptr : &it->second;
}

KnownSource StoredSources::Fixed(std::size_t i) const {
  const std::string_view value = Value(i);
  KnownSource source;
  source.number = Get<int32_t>(value, 0);
  source.size = Get<int64_t>(value, 4);
  source.mtime_ns = Get<int64_t>(value, 12);
  source.hash = Get<uint64_t>(value, 20);
  return source;
}

std::size_t StoredSources::Find(std::string_view key, std::size_t hint) const {
  if (hint < size() && Key(hint) == key) return hint;
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (Key(middle) < key) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < size() && Key(low) == key ? low : size();
}

bool StoredSources::Add(std::string_view key, std::string_view value) {
  if (value.size() < kFixedSize) return false;
  const int32_t number = Get<int32_t>(value, 0);
  if (number < 0 || number > base::kHighestNumber || Get<int64_t>(value, 4) < 0) return false;
  const std::size_t length = key.size() + value.size();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < length) {
    blocks_.emplace_back().reserve(std::max(kBlockSize, length));
  }
  std::string& block = blocks_.back();
  spans_.push_back({static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(block.size()),
                    static_cast<uint32_t>(key.size()), static_cast<uint32_t>(value.size())});
  block += key;
  block += value;
  return true;
}

void DecodeStoredSources(const StoredSources& stored, KnownSourceTable& by_path) {
  by_path = KnownSourceTable{};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    KnownSource source = stored.Fixed(i);
    source.origin_url = std::string(stored.Value(i).substr(kFixedSize));
    by_path.Append(std::string(stored.Key(i)), std::move(source));
  }
}

base::Status ReadKnownSources(store::Engine& table, KnownSources& known) {
  StoredSources stored;
  RETURN_IF_ERROR(ReadKnownSources(table, known, stored));
  DecodeStoredSources(stored, known.by_path);
  return base::Status::Ok();
}

base::Status ReadKnownSources(store::Engine& table, KnownSources& known, StoredSources& stored) {
  known = KnownSources{};
  stored = StoredSources{};
  RETURN_IF_ERROR(store::WalkNamed(table, kSourcesDatabase, [&](const store::NamedEntry& entry) {
    if (entry.key == kHighestKey) {
      if (entry.value.size() != sizeof(int32_t)) {
        return base::Status(base::kCollectionDamaged, "the highest source number is damaged");
      }
      known.highest_given = Get<int32_t>(entry.value, 0);
      return base::Status::Ok();
    }
    if (!stored.Add(entry.key, entry.value)) {
      return base::Status(base::kCollectionDamaged,
                          "what the collection remembers of a source is damaged");
    }
    return base::Status::Ok();
  }));
  RETURN_IF_ERROR(store::WalkNamed(table, kSetAsideDatabase, [&](const store::NamedEntry& entry) {
    SetAsideSource source;
    if (!DecodeSetAside(entry.value, source)) {
      return base::Status(base::kCollectionDamaged,
                          "what the collection remembers of a source set aside is damaged");
    }
    known.set_aside.emplace_hint(known.set_aside.end(), std::string(entry.key), source);
    return base::Status::Ok();
  }));
  return store::WalkNamed(table, kRootsDatabase, [&](const store::NamedEntry& entry) {
    if (!entry.key.ends_with('/') || !entry.value.starts_with('/')) {
      return base::Status(base::kCollectionDamaged,
                          "what the collection remembers of its source folders is damaged");
    }
    known.roots.emplace(std::string(entry.key), std::string(entry.value));
    return base::Status::Ok();
  });
}

base::Status HighestNumberInUse(store::Engine& table, int32_t& highest) {
  highest = -1;
  return store::WalkIndex(table, store::kNumIdx, [&](const store::ArticleRecord& record) {
    highest = std::max(highest, NumberOf(store::Text(record.NUM)));
    return base::Status::Ok();
  });
}

base::Status RememberSource(store::NamedWriter& named, std::string_view path,
                            const KnownSource& source) {
  return named.PutNamed(kSourcesDatabase, StoredKey(path), EncodeKnownSource(source));
}

base::Status ForgetSource(store::NamedWriter& named, std::string_view path) {
  bool deleted = false;
  return named.DeleteNamed(kSourcesDatabase, StoredKey(path), deleted);
}

base::Status RememberHighestGiven(store::NamedWriter& named, int32_t highest) {
  std::string value;
  Put(value, highest);
  return named.PutNamed(kSourcesDatabase, kHighestKey, value);
}

base::Status RememberSetAside(store::NamedWriter& named, std::string_view path,
                              const SetAsideSource& source) {
  return named.PutNamed(kSetAsideDatabase, StoredKey(path), EncodeSetAside(source));
}

base::Status ForgetSetAside(store::NamedWriter& named, std::string_view path) {
  bool deleted = false;
  return named.DeleteNamed(kSetAsideDatabase, StoredKey(path), deleted);
}

base::Status RememberRoot(store::NamedWriter& named, std::string_view key,
                          std::string_view real_path) {
  return named.PutNamed(kRootsDatabase, key, real_path);
}

base::Status CopyKnownSources(store::Engine& table, store::NamedWriter* named) {
  if (named == nullptr) return base::Status(base::kFeatureUnavailable, "no named databases");
  for (const std::string_view database : kKnownSourceDatabases) {
    RETURN_IF_ERROR(store::WalkNamed(table, database, [&](const store::NamedEntry& entry) {
      return named->PutNamed(database, entry.key, entry.value);
    }));
  }
  return base::Status::Ok();
}

std::string EncodeSetAside(const SetAsideSource& source) {
  std::string out;
  Put(out, source.size);
  Put(out, source.mtime_ns);
  Put(out, static_cast<uint8_t>(source.reason));
  return out;
}

bool DecodeSetAside(std::string_view bytes, SetAsideSource& source) {
  if (bytes.size() != 8 + 8 + 1) return false;
  source.size = Get<int64_t>(bytes, 0);
  source.mtime_ns = Get<int64_t>(bytes, 8);
  const uint8_t reason = Get<uint8_t>(bytes, 16);
  if (reason < 1 || reason > 3 || source.size < 0) return false;
  source.reason = static_cast<SetAsideReason>(reason);
  return true;
}

std::map<int32_t, std::string> SourcesByNumber(const KnownSources& known) {
  std::map<int32_t, std::string> by_number;
  for (const auto& [path, source] : known.by_path) by_number.emplace(source.number, path);
  return by_number;
}

const std::pair<std::string, KnownSource>* SourceOfNumber(const KnownSources& known,
                                                          int32_t number) {
  for (const auto& entry : known.by_path) {
    if (entry.second.number == number) return &entry;
  }
  return nullptr;
}

std::string EncodeKnownSource(const KnownSource& source) {
  std::string out;
  out.reserve(kFixedSize + source.origin_url.size());
  Put(out, source.number);
  Put(out, source.size);
  Put(out, source.mtime_ns);
  Put(out, source.hash);
  out += source.origin_url;
  return out;
}

bool DecodeKnownSource(std::string_view bytes, KnownSource& source) {
  if (bytes.size() < kFixedSize) return false;
  source.number = Get<int32_t>(bytes, 0);
  source.size = Get<int64_t>(bytes, 4);
  source.mtime_ns = Get<int64_t>(bytes, 12);
  source.hash = Get<uint64_t>(bytes, 20);
  source.origin_url = std::string(bytes.substr(kFixedSize));
  return source.number >= 0 && source.number <= base::kHighestNumber && source.size >= 0;
}

base::Status LoadKnownSources(platform::FileSystem& fs, const std::string& dir, KnownSources& known,
                              int32_t& highest_in_use) {
  known = KnownSources{};
  highest_in_use = -1;
  platform::FileInfo info;
  const std::string table = (std::filesystem::path(dir) / store::kDatabaseFile).string();
  if (!fs.Look(table, platform::Follow::kLinks, info).ok() || !info.exists) {
    return base::Status::Ok();
  }
  store::Collection collection;
  RETURN_IF_ERROR(store::OpenCollection(dir, collection, fs));
  base::Status status = ReadKnownSources(*collection.table, known);
  if (status.ok()) status = HighestNumberInUse(*collection.table, highest_in_use);
  collection.table->Close();
  return status;
}

uint64_t ContentHash(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

ContentHasher::ContentHasher() : state_(XXH3_createState()) {
  XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_));
}

ContentHasher::~ContentHasher() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }

void ContentHasher::Update(std::string_view bytes) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), bytes.data(), bytes.size());
}

uint64_t ContentHasher::Digest() const {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state_));
}

}  // namespace intake
