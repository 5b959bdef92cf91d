#include "intake/folder_listing.h"

#include <algorithm>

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
  const std::string_view names = listing.names;
  std::sort(listing.entries.begin(), listing.entries.end(), [&](const Listed& a, const Listed& b) {
    return names.substr(a.begin, a.length) < names.substr(b.begin, b.length);
  });
}

}  // namespace intake
