#include "intake/folder_listing.h"

#include <algorithm>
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
  // them, as a number that orders as they do (no name holds a NUL byte):
  // in a folder of page000001.md ... page000999.md that settles every
  // comparison without a call.
  const std::string_view names = listing.names;
  std::size_t common = 0;
  if (!listing.entries.empty()) {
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
    std::string_view name;
    uint32_t index;
  };
  std::vector<Place> order;
  order.reserve(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const Listed& entry = listing.entries[i];
    const std::string_view name = names.substr(entry.begin + common, entry.length - common);
    uint64_t head = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    }
    order.push_back({head, name, static_cast<uint32_t>(i)});
  }
  std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
    return a.head != b.head ? a.head < b.head : a.name < b.name;
  });
  std::vector<Listed> sorted;
  sorted.reserve(order.size());
  for (const Place& place : order) sorted.push_back(listing.entries[place.index]);
  listing.entries = std::move(sorted);
}

}  // namespace intake
