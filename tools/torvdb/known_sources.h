// What a collection remembers about the sources it was built from, so that
// a source that names no number keeps the one it was given, and `sync` can
// tell what changed: per source path (below the folder named on the command
// line, led by that folder's name), its article number, size, modification
// time, a hash of its bytes and the address the page gave for itself. A
// number once given is never given to another source while the collection
// lives: the highest number ever given is kept too, and outlives removals.
// Kept in the collection's torvdb.mdb beside the table (store/sources.h),
// changed in the same transaction as the articles.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace torvdb {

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

struct KnownSources {
  std::map<std::string, KnownSource, std::less<>> by_path;
  int32_t highest_given = -1;  // -1: none yet

  const KnownSource* Find(std::string_view path) const {
    const auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : &it->second;
  }
};

// What the collection in `dir` remembers of its sources, and the highest
// article number it holds (-1 for none): all empty when there is no
// collection yet. Fails as store::OpenCollection does for a collection
// that cannot be read.
base::Status LoadKnownSources(const std::string& dir, KnownSources& known, int32_t& highest_in_use);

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

}  // namespace torvdb
