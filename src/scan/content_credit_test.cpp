// The workers' crediting against the one-thread scan, on tables whose
// bodies the builder never lays out: bodies that overlap, share their text
// or are empty, gaps between them, numbers that repeat, records past the
// end of the text. The in-memory engine holds them (it walks as the library
// does, and opens readers beside itself as the library's siblings).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "scan/content_scan.h"
#include "scan/field_filter.h"
#include "store/engine.h"
#include "store/record.h"
#include "support/fake_store.h"

namespace scan {
namespace {

using testing_support::MemoryEngine;
using testing_support::MemoryTextFile;

struct Body {
  std::string num;
  int32_t start;  // 1-based, as stored
  int32_t length;
  std::string product = "Writer";
};

struct Layout {
  std::string what;
  std::string text;
  std::vector<Body> bodies;  // in insertion order
};

// What a scan leaves, with the hits' output as a formatter would make it.
struct Seen {
  std::vector<std::string> hits;  // number and START of each
  ScanOutcome outcome;
  std::vector<int> percent;
  std::vector<int64_t> matched;
  std::string output;
};

std::string Line(const store::ArticleRecord& hit) {
  return base::Trim(store::Text(hit.NUM)) + "@" + std::to_string(hit.START) + "\n";
}

class Lines final : public HitFormatter {
 public:
  void Append(const store::ArticleRecord& hit, std::string& lines) override { lines += Line(hit); }
};

Seen ScanLayout(const Layout& layout, std::string_view keyword, ContentScanOptions options,
                bool formatted) {
  std::vector<store::ArticleRecord> records;
  for (const Body& b : layout.bodies) {
    records.push_back(store::MakeRecord(b.num, "t", b.product, "1", "Linux", b.start, b.length));
  }
  MemoryEngine table(std::move(records));
  MemoryTextFile text(layout.text);
  EXPECT_TRUE(table.OpenTable("", store::kArticleTable, store::ArticleDescription()).ok());
  Seen seen;
  ScanProgress progress;
  progress.percent = [&](int p) { seen.percent.push_back(p); };
  progress.matched = [&](int64_t m) { seen.matched.push_back(m); };
  if (formatted) {
    options.formatters = [] { return std::make_unique<Lines>(); };
    options.write = [&](std::string_view output) {
      seen.output += output;
      return base::Status::Ok();
    };
  }
  HitList hits;
  const base::Status status =
      ScanContents(table, text, keyword, options, progress, hits, seen.outcome);
  EXPECT_TRUE(status.ok()) << status;
  for (const store::ArticleRecord& hit : hits) {
    seen.hits.push_back(base::Trim(store::Text(hit.NUM)) + "@" + std::to_string(hit.START));
    seen.output += Line(hit);
  }
  return seen;
}

// Text of `size` dots with "disk" (in either case, now and then inside a
// longer word) at random places, and bodies laid over it at random: most
// back to back, some over others, some sharing a start, empty, cut by the
// text's end or past it, and gaps; numbers repeat.
Layout RandomLayout(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Layout layout;
  layout.what = "random " + std::to_string(seed);
  layout.text.assign(static_cast<std::size_t>(2000 + below(3000)), '.');
  for (std::size_t at = static_cast<std::size_t>(below(40)); at + 6 < layout.text.size();
       at += static_cast<std::size_t>(3 + below(60))) {
    const char* word[] = {"disk", "DISK", "Disk", "disks", "adisk", "diskdisk"};
    const std::string w = word[below(6)];
    layout.text.replace(at, std::min(w.size(), layout.text.size() - at), w);
  }
  const int size = static_cast<int>(layout.text.size());
  int start = 1;
  for (int i = 0; start <= size + 40 && i < 400; ++i) {
    const int kind = below(20);
    int length = 5 + below(120);
    int at = start;
    if (kind == 0) length = 0;                  // empty
    if (kind == 1 && !layout.bodies.empty()) {  // the same text as the last
      at = layout.bodies.back().start;
      length = layout.bodies.back().length;
    }
    if (kind == 2) at = std::max(1, start - below(80));  // over the bodies before
    if (kind == 3) start += below(50);                   // a gap
    if (kind == 3) at = start;
    if (kind == 4) length = size;  // past the end of the text
    const std::string product = below(3) == 0 ? "Calc" : "Writer";
    layout.bodies.push_back({std::to_string(1 + below(60)), at, length, product});
    if (kind != 1 && kind != 2) start = at + length;
  }
  return layout;
}

// The tables the random layouts may miss: a body inside another whose own
// start lies in a slice after the outer body's first hit (the worker there
// takes the inner body, the one-thread scan has passed it), and numbers
// repeated past the hits a slice keeps.
std::vector<Layout> MadeLayouts() {
  std::vector<Layout> layouts;
  {
    //        A [0, 100), B [50, 250), C [100, 150); disk at 10, 60, 120, 200.
    std::string text(300, '.');
    for (const std::size_t at : {10, 60, 120, 200}) text.replace(at, 4, "disk");
    layouts.push_back(
        {"inside one another", text, {{"1", 1, 100}, {"2", 51, 200}, {"3", 101, 50}}});
  }
  {
    std::string text;
    std::vector<Body> bodies;
    for (int i = 0; i < 40; ++i) {
      bodies.push_back(
          {i < 30 ? "7" : std::to_string(i), static_cast<int32_t>(text.size() + 1), 9});
      text += "a disk. ";
      text += ' ';
    }
    layouts.push_back({"numbers repeated", text, bodies});
  }
  return layouts;
}

TEST(ContentCreditTest, WorkersCreditAsTheOneThreadScanDoes) {
  std::vector<Layout> layouts = MadeLayouts();
  for (unsigned seed = 1; seed <= 12; ++seed) layouts.push_back(RandomLayout(seed));
  RecordFilter writer;
  writer.product = "WRITER";
  const std::vector<std::string> others{"DISKS"};
  const std::vector<std::string> none{"ADISK"};
  struct Query {
    const char* what;
    ContentScanOptions options;
  };
  const std::vector<Query> queries = {
      {"every hit", {.limit = {ScanLimit::kNone, ScanLimit::Past::kCount}}},
      {"3 kept, the rest counted", {.limit = {3, ScanLimit::Past::kCount}}},
      {"stop at the 5th", {.limit = {4, ScanLimit::Past::kStop}}},
      {"whole words", {.limit = {ScanLimit::kNone, ScanLimit::Past::kCount}, .whole_words = true}},
      {"with another keyword and none of a third",
       {.limit = {ScanLimit::kNone, ScanLimit::Past::kCount}, .also = &others, .none = &none}},
      {"one product", {.limit = {ScanLimit::kNone, ScanLimit::Past::kCount}, .filter = &writer}},
  };
  for (const Layout& layout : layouts) {
    for (const Query& query : queries) {
      ContentScanOptions one = query.options;
      one.threads = 1;
      const Seen expected = ScanLayout(layout, "DISK", one, false);
      for (const bool formatted : {false, true}) {
        for (const std::size_t slice : {3, 7, 61, 500}) {
          ContentScanOptions many = query.options;
          many.threads = 4;
          many.slice_bytes = slice;
          const Seen seen = ScanLayout(layout, "DISK", many, formatted);
          const std::string what = layout.what + ", " + query.what + ", slices of " +
                                   std::to_string(slice) + (formatted ? ", formatted" : "");
          if (!formatted) {
            EXPECT_EQ(seen.hits, expected.hits) << what;
          }
          EXPECT_EQ(seen.output, expected.output) << what;
          EXPECT_EQ(seen.outcome.matched, expected.outcome.matched) << what;
          EXPECT_EQ(seen.outcome.more, expected.outcome.more) << what;
          EXPECT_EQ(seen.percent, expected.percent) << what;
          EXPECT_EQ(seen.matched, expected.matched) << what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace scan
