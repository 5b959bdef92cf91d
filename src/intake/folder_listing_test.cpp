// A folder's listing on real folders: sorted by name as bytes, whatever
// the names have in common.
#include "intake/folder_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/collection_fixture.h"

namespace intake {
namespace {

TEST(FolderListingTest, NamesComeInByteOrderWhateverTheyBeginWith) {
  // Many names from a few bytes, of any length: keys that differ in any of
  // their eight bytes, and keys that are the same.
  std::vector<std::string> many;
  std::mt19937 random(7);
  const std::string bytes = "ab0-.\xc3\xa9";
  while (many.size() < 1500) {
    std::string name = "p";
    const std::size_t length = random() % 14;
    for (std::size_t i = 0; i < length; ++i) name += bytes[random() % bytes.size()];
    if (std::find(many.begin(), many.end(), name) == many.end()) many.push_back(name);
  }
  const std::vector<std::vector<std::string>> folders = {
      many,
      // One prefix shared, a name the whole of another's start, ties past
      // eight bytes after the prefix.
      {"page000100.md", "page000000.md", "page0", "page000000.mdx", "page0000000000000001.md",
       "page0000000000000000.md", "page099900.md"},
      // Nothing shared; bytes past 0x7f order after the others.
      {"b", "a", "\xc3\xa9t\xc3\xa9.md", "A", "ab", "z.txt"},
      // All the same for longer than eight bytes.
      {"a-long-common-name-2.md", "a-long-common-name-10.md", "a-long-common-name-1.md"},
      {"only.md"},
  };
  for (const std::vector<std::string>& names : folders) {
    SCOPED_TRACE(names.front());
    testing_support::TempDir dir;
    for (const std::string& name : names) std::ofstream(dir.File(name)) << "x";
    Listing listing;
    ListFolder(platform::RealFileSystem(), dir.path(), listing);
    ASSERT_TRUE(listing.status.ok()) << listing.status;
    std::vector<std::string> listed;
    for (const Listed& entry : listing.entries) {
      listed.push_back(listing.names.substr(entry.begin, entry.length));
    }
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
  }
}

}  // namespace
}  // namespace intake
