#include "intake/folder_listing.h"

#include <algorithm>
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
  // moved once into that order.
  const std::string_view names = listing.names;
  std::vector<std::pair<std::string_view, uint32_t>> order;
  order.reserve(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    const Listed& entry = listing.entries[i];
    order.emplace_back(names.substr(entry.begin, entry.length), static_cast<uint32_t>(i));
  }
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Listed> sorted;
  sorted.reserve(order.size());
  for (const auto& [name, i] : order) sorted.push_back(listing.entries[i]);
  listing.entries = std::move(sorted);
}

}  // namespace intake
