// What a collection remembers of its sources: the stored form, and the key
// of a path past the engine's key length.
#include "intake/known_sources.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace intake {
namespace {

TEST(KnownSourcesTest, StoredFormReadsBackAndRefusesWhatNoWriterMakes) {
  const KnownSource sources[] = {
      {0, 0, 0, 0, ""},
      {999999, int64_t{1} << 40, -5, ~uint64_t{0}, "https://example.org/a?b=c#d"},
  };
  for (const KnownSource& source : sources) {
    KnownSource back;
    ASSERT_TRUE(DecodeKnownSource(EncodeKnownSource(source), back));
    EXPECT_EQ(back, source);
  }
  KnownSource back;
  EXPECT_FALSE(DecodeKnownSource("short", back));
  KnownSource negative{-1, 0, 0, 0, ""};
  EXPECT_FALSE(DecodeKnownSource(EncodeKnownSource(negative), back));
  KnownSource too_high{1000000, 0, 0, 0, ""};
  EXPECT_FALSE(DecodeKnownSource(EncodeKnownSource(too_high), back));
}

// A path longer than a key may be is kept under its first bytes and a
// hash: two such paths that differ only at their ends stay apart.
TEST(KnownSourcesTest, LongPathsKeepKeysOfTheirOwn) {
  const std::string a = std::string(600, 'a') + "/one.md";
  const std::string b = std::string(600, 'a') + "/two.md";
  EXPECT_EQ(StoredKey("docs/x.md"), "docs/x.md");
  EXPECT_EQ(StoredKey(a).size(), 511u);
  EXPECT_NE(StoredKey(a), StoredKey(b));
  KnownSources known;
  known.by_path[StoredKey(a)] = {7, 1, 2, 3, ""};
  ASSERT_NE(known.Find(a), nullptr);
  EXPECT_EQ(known.Find(a)->number, 7);
  EXPECT_EQ(known.Find(b), nullptr);
}

}  // namespace
}  // namespace intake
