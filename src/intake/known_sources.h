// What a collection remembers about the sources it was built from, so that
// a source that names no number keeps the one it was given, and `sync` can
// tell what changed: per source path (below the folder named on the command
// line, led by that folder's name), its article number, size, modification
// time, a hash of its bytes and the address the page gave for itself. A
// number once given is never given to another source while the collection
// lives: the highest number ever given is kept too, and outlives removals.
// Kept in the named database "Sources" of the collection's torvdb.mdb
// beside the table, changed in the same transaction as the articles, so a
// reader that does not know it reads the table as ever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/engine.h"

namespace intake {

struct KnownSource {
  int32_t number = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;  // nanoseconds since the epoch
  uint64_t hash = 0;     // ContentHash of the file's bytes
  std::string origin_url;

  friend bool operator==(const KnownSource&, const KnownSource&) = default;
};

// The stored form of an entry, and back (false for bytes no entry makes).
std::string EncodeKnownSource(const KnownSource& source);
bool DecodeKnownSource(std::string_view bytes, KnownSource& source);

// Why a source that is no article was set aside: remembered with its size
// and time, so that a sync neither reads nor reports it again until it
// changes.
enum class SetAsideReason : uint8_t {
  kRefused = 1,      // its problems left it out (--keep-going)
  kNotText = 2,      // its bytes are no text
  kUnknownKind = 3,  // a name of no known kind, and no header on its first line
};

struct SetAsideSource {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  SetAsideReason reason = SetAsideReason::kRefused;

  friend bool operator==(const SetAsideSource&, const SetAsideSource&) = default;
};

std::string EncodeSetAside(const SetAsideSource& source);
bool DecodeSetAside(std::string_view bytes, SetAsideSource& source);

// The sources remembered, by the key each is stored under, in key order:
// one sorted array, filled in order as the named database is walked (one
// allocation for a key, none for a tree's node; a sync reads every entry
// of a large collection before it looks at a file). Looked up as a map is.
class KnownSourceTable {
 public:
  using value_type = std::pair<std::string, KnownSource>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const value_type& at(std::size_t i) const { return entries_[i]; }

  const_iterator lower_bound(std::string_view key) const;
  const_iterator find(std::string_view key) const;
  // The entry of `key`, added (with no source) where it sorts when missing.
  KnownSource& operator[](std::string_view key);
  // Adds `key` after the last one, where it sorts after them (as a walk of
  // the database gives them), else where it sorts.
  void Append(std::string key, KnownSource source);

  friend bool operator==(const KnownSourceTable&, const KnownSourceTable&) = default;

 private:
  std::vector<value_type> entries_;
};

// What "Sources" holds of each source, copied out of the map as it stands:
// the keys and values one after another in one buffer, in key order, each
// checked as ReadKnownSources checks it, decoded only when asked. A sync
// compares a tree with it without a string or a KnownSource per entry.
class StoredSources {
 public:
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view Key(std::size_t i) const {
    return std::string_view(blocks_[spans_[i].block].data() + spans_[i].begin,
                            spans_[i].key_length);
  }
  std::string_view Value(std::size_t i) const {
    return std::string_view(blocks_[spans_[i].block].data() + spans_[i].begin +
                                spans_[i].key_length,
                            spans_[i].value_length);
  }
  // Entry `i` without its origin's address.
  KnownSource Fixed(std::size_t i) const;
  // The entry of `key`: `hint` when it is that one, else found by halves;
  // size() when there is none.
  std::size_t Find(std::string_view key, std::size_t hint) const;
  // False for a value no entry makes.
  bool Add(std::string_view key, std::string_view value);

 private:
  // Blocks filled up to their capacity and never moved, so that no byte is
  // copied twice as they grow.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  struct Span {
    uint32_t block;
    uint32_t begin;
    uint32_t key_length;
    uint32_t value_length;
  };
  std::vector<std::string> blocks_;
  std::vector<Span> spans_;
};

struct KnownSources {
  // By the key each is stored under: its path, or for a path past the
  // engine's key length its first bytes and a hash.
  KnownSourceTable by_path;
  int32_t highest_given = -1;  // -1: none yet
  // The sources set aside, by the same keys.
  std::map<std::string, SetAsideSource, std::less<>> set_aside;
  // The folders the sources were found in, as the names of their sources
  // begin ("docs/", ending in "/"), each with its absolute path, links
  // resolved: a folder named again in any spelling gives its sources the
  // same names.
  std::map<std::string, std::string, std::less<>> roots;

  const KnownSource* Find(std::string_view path) const;
  const SetAsideSource* FindSetAside(std::string_view path) const;

  friend bool operator==(const KnownSources&, const KnownSources&) = default;
};

// The key the source `path` is stored under: the path itself up to
// kMaxStoredKey bytes.
inline constexpr std::size_t kMaxStoredKey = 511;
std::string StoredKey(std::string_view path);

inline constexpr std::string_view kSourcesDatabase = "Sources";
// Kept apart from "Sources", whose every entry but the highest number is a
// KnownSource: a collection stays readable by code that knows only that.
inline constexpr std::string_view kSetAsideDatabase = "SetAside";
inline constexpr std::string_view kRootsDatabase = "Roots";
// Every named database of what a collection remembers of its sources, as
// CopyKnownSources copies them.
inline constexpr std::string_view kKnownSourceDatabases[] = {kSourcesDatabase, kSetAsideDatabase,
                                                             kRootsDatabase};

// What `table` remembers of its sources (none when it keeps no "Sources").
// Fails with kCollectionDamaged for an entry no writer makes.
base::Status ReadKnownSources(store::Engine& table, KnownSources& known);
// The same with the sources' entries left stored (`known.by_path` empty):
// DecodeStoredSources makes them a KnownSourceTable when one is needed.
base::Status ReadKnownSources(store::Engine& table, KnownSources& known, StoredSources& stored);
void DecodeStoredSources(const StoredSources& stored, KnownSourceTable& by_path);

// The highest article number `table` holds, -1 for none.
base::Status HighestNumberInUse(store::Engine& table, int32_t& highest);

// Remembers (or forgets) the source `path` in the change `named` belongs to.
base::Status RememberSource(store::NamedWriter& named, std::string_view path,
                            const KnownSource& source);
base::Status ForgetSource(store::NamedWriter& named, std::string_view path);
// Remembers the highest number ever given.
base::Status RememberHighestGiven(store::NamedWriter& named, int32_t highest);
// Remembers (or forgets) the source `path` as set aside.
base::Status RememberSetAside(store::NamedWriter& named, std::string_view path,
                              const SetAsideSource& source);
base::Status ForgetSetAside(store::NamedWriter& named, std::string_view path);
// Remembers the folder `real_path` as the one whose sources' names begin
// with `key` ("docs/").
base::Status RememberRoot(store::NamedWriter& named, std::string_view key,
                          std::string_view real_path);

// Copies every entry `table` keeps of its sources (those set aside and the
// folders too), as it stands, into the
// new table `named` writes (a compact's). kFeatureUnavailable without one.
base::Status CopyKnownSources(store::Engine& table, store::NamedWriter* named);

// The path of each number's source.
std::map<int32_t, std::string> SourcesByNumber(const KnownSources& known);

// The source `number` came from, or nullptr.
const std::pair<std::string, KnownSource>* SourceOfNumber(const KnownSources& known,
                                                          int32_t number);

// What the collection in `dir` (looked at through `fs`) remembers of its sources, and the highest
// article number it holds (-1 for none): all empty when there is no
// collection yet. Fails as store::OpenCollection does for a collection
// that cannot be read.
base::Status LoadKnownSources(platform::FileSystem& fs, const std::string& dir, KnownSources& known,
                              int32_t& highest_in_use);

// The hash sync compares a source's bytes by (64 bits, XXH3), whole or
// piece by piece.
uint64_t ContentHash(std::string_view bytes);
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;
  void Update(std::string_view bytes);
  uint64_t Digest() const;

 private:
  void* state_;
};

}  // namespace intake
