#include "intake/folder_listing.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "intake/folder_config.h"
#include "intake/ignore_rules.h"
#include "store/collection.h"

namespace intake {
namespace {

// Hidden files (editors' leftovers, a build's temporary files, a
// .torvdbignore), the files of a collection built into the same directory
// and a folder's torvdb.yaml are no article sources.
bool Skipped(std::string_view name) {
  return (!name.empty() && name[0] == '.') || name == store::kDatabaseFile ||
         name == store::kTextFileName || name == std::string(store::kDatabaseFile) + "-lock" ||
         name == kFolderConfigName;
}

}  // namespace

void ListFolder(platform::FileSystem& fs, const std::string& dir, Listing& listing) {
  listing.status = fs.ListEntriesWithInfo(
      dir, [&](std::string_view name, platform::EntryKind kind, const platform::FileInfo& info) {
        if (name == kFolderConfigName) listing.has_config = true;
        if (name == kIgnoreFileName) listing.has_ignore = true;
        if (Skipped(name)) return;
        listing.entries.push_back(
            {listing.names.size(), static_cast<uint32_t>(name.size()), kind, info});
        listing.names += name;
      });
  // By name: the names and their places sorted, then the entries (larger)
  // moved once into that order. The bytes every name of the folder begins
  // with order nothing, so each name is keyed by the eight bytes after
  // them, as a number that orders as they do (no name holds a NUL byte),
  // and the keys are sorted a byte at a time from the last (a stable
  // counting sort each, passed over where every key has the same byte):
  // the listing comes in the directory's hash order, and comparisons of
  // keys in that order are guessed wrong half the time. Names whose keys
  // are the same are then sorted by the rest of their bytes.
  const std::string_view names = listing.names;
  const std::size_t count = listing.entries.size();
  std::size_t common = 0;
  if (count != 0) {
    const Listed& first = listing.entries.front();
    std::string_view prefix = names.substr(first.begin, first.length);
    for (const Listed& entry : listing.entries) {
      const std::string_view name = names.substr(entry.begin, entry.length);
      std::size_t same = 0;
      const std::size_t most = std::min(prefix.size(), name.size());
      while (same < most && prefix[same] == name[same]) ++same;
      prefix = prefix.substr(0, same);
      if (prefix.empty()) break;
    }
    common = prefix.size();
  }
  struct Place {
    uint64_t head;
    uint32_t index;
  };
  std::vector<Place> order(count);
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (std::size_t i = 0; i < count; ++i) {
    const Listed& entry = listing.entries[i];
    const std::string_view name = names.substr(entry.begin + common, entry.length - common);
    uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      const unsigned byte = k < name.size() ? static_cast<unsigned char>(name[k]) : 0u;
      head = head << 8 | byte;
      ++counts[k][byte];
    }
    order[i] = {head, static_cast<uint32_t>(i)};
  }
  std::vector<Place> moved(count);
  for (int k = 7; k >= 0; --k) {
    std::array<uint32_t, 256>& c = counts[static_cast<std::size_t>(k)];
    if (std::find(c.begin(), c.end(), count) != c.end()) continue;  // one byte for all
    uint32_t at = 0;
    for (uint32_t& n : c) at += std::exchange(n, at);
    const int shift = 8 * (7 - k);
    for (const Place& place : order) moved[c[(place.head >> shift) & 0xff]++] = place;
    order.swap(moved);
  }
  const auto rest = [&](const Place& place) {
    const Listed& entry = listing.entries[place.index];
    return names.substr(entry.begin + common, entry.length - common);
  };
  for (std::size_t i = 0; i < count;) {
    std::size_t end = i + 1;
    while (end < count && order[end].head == order[i].head) ++end;
    if (end - i > 1) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(i),
                order.begin() + static_cast<std::ptrdiff_t>(end),
                [&](const Place& x, const Place& y) { return rest(x) < rest(y); });
    }
    i = end;
  }
  std::vector<Listed> sorted;
  sorted.reserve(order.size());
  for (const Place& place : order) sorted.push_back(listing.entries[place.index]);
  listing.entries = std::move(sorted);
}

}  // namespace intake
