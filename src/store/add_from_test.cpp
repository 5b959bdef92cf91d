// A build fed with AddFrom (bodies copied from another text, back-to-back
// ones inside the kernel, short ones through memory) against the same
// build fed with Add: both write the same files, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "store/collection.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"

namespace store {
namespace {

using testing_support::TempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Body {
  int64_t offset;
  int64_t length;
};

// Builds a collection in `dir` of one article per body of `source`, through
// AddFrom or through Add.
void Build(const std::string& dir, TextFile& source, const std::vector<Body>& bodies, bool from) {
  std::string_view text;
  ASSERT_TRUE(source.View(text).ok());
  CollectionBuilder builder;
  ASSERT_TRUE(builder.Begin(dir).ok());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const ArticleRecord record = MakeRecord(std::to_string(i + 1), "Title " + std::to_string(i),
                                            "Writer", "1.0", "Linux", 0, 0);
    const std::string_view body = text.substr(static_cast<std::size_t>(bodies[i].offset),
                                              static_cast<std::size_t>(bodies[i].length));
    const base::Status added =
        from ? builder.AddFrom(record, body, source, bodies[i].offset) : builder.Add(record, body);
    ASSERT_TRUE(added.ok()) << added;
  }
  const base::Status committed = builder.Commit();
  ASSERT_TRUE(committed.ok()) << committed;
}

TEST(AddFromTest, WritesWhatAddWrites) {
  TempDir dir;
  // A source text of 3 MiB of varied bytes.
  const std::string source_path = dir.File("source.dat");
  {
    std::string bytes(3 << 20, '\0');
    uint32_t state = 7;
    for (char& c : bytes) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    std::ofstream(source_path, std::ios::binary) << bytes;
  }
  std::unique_ptr<TextFile> source;
  ASSERT_TRUE(OpenTextFileReadOnly(source_path, source).ok());

  const auto back_to_back = [](int64_t from, int count, int64_t length) {
    std::vector<Body> bodies;
    for (int i = 0; i < count; ++i) bodies.push_back({from + i * length, length});
    return bodies;
  };
  const auto joined = [](std::vector<std::vector<Body>> parts) {
    std::vector<Body> bodies;
    for (const auto& part : parts) bodies.insert(bodies.end(), part.begin(), part.end());
    return bodies;
  };
  struct Case {
    const char* what;
    std::vector<Body> bodies;
  };
  const Case cases[] = {
      {"back to back, one long run", back_to_back(0, 600, 5000)},
      {"short bodies between gaps", {{10, 100}, {500, 0}, {900, 3000}, {70000, 1}, {80000, 4095}}},
      {"long runs between gaps, short ones among them", joined({back_to_back(1000, 40, 3000),
                                                                {{200000, 17}, {200100, 0}},
                                                                back_to_back(300000, 200, 9000),
                                                                {{2500000, 4096}},
                                                                back_to_back(2600000, 50, 8000)})},
      {"out of their order in the source", {{2000000, 200000}, {0, 100000}, {100000, 500000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir added;
    TempDir copied;
    Build(added.path(), *source, c.bodies, false);
    Build(copied.path(), *source, c.bodies, true);
    for (const std::string_view file : {kDatabaseFile, kTextFileName}) {
      const std::string want = Contents(added.File(std::string(file)));
      EXPECT_TRUE(Contents(copied.File(std::string(file))) == want) << file;
    }
  }
}

}  // namespace
}  // namespace store
