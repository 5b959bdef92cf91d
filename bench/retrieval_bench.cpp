// Retrieval by number on a real collection: the time per lookup (select
// NumIdx, seek equal, retrieve) over random article numbers, in one process
// so start-up does not count. With --titles it prints every record's number
// and title instead, one "NUM<TAB>TITLE" line each, for the comparisons of
// bench/search_bench.sh.
//
//   retrieval_bench DIR [LOOKUPS]     (default 10000)
//   retrieval_bench DIR --titles
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "scan/find_article.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [LOOKUPS | --titles]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string mode = argc > 2 ? argv[2] : "10000";
  store::Collection collection;
  base::Status status = store::OpenCollection(dir, collection);
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.Message().c_str());
    return 1;
  }
  store::ArticleTable = std::move(collection.table);

  if (mode == "--titles") {
    status = store::WalkIndex(*store::ArticleTable, store::kProductIdx,
                              [](const store::ArticleRecord& r) {
                                const std::string num = base::Trim(store::Text(r.NUM));
                                const std::string title = base::Trim(store::Text(r.TITLE));
                                std::printf("%s\t%s\n", num.c_str(), title.c_str());
                                return base::Status::Ok();
                              });
    if (!status.ok()) std::fprintf(stderr, "%s\n", status.Message().c_str());
    return status.ok() ? 0 : 1;
  }

  const long lookups = std::strtol(mode.c_str(), nullptr, 10);
  std::mt19937 random(7);
  std::vector<std::string> numbers;
  numbers.reserve(static_cast<std::size_t>(lookups));
  for (long i = 0; i < lookups; ++i) numbers.push_back(std::to_string(1 + random() % 999999));
  long found_count = 0;
  const auto begin = std::chrono::steady_clock::now();
  store::ArticleRecord record{};
  for (const std::string& number : numbers) {
    bool found = false;
    status = scan::FindArticle(*store::ArticleTable, number, record, found);
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.Message().c_str());
      return 1;
    }
    found_count += found ? 1 : 0;
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
  std::printf("%ld lookups, %ld found, %.0f ns per lookup\n", lookups, found_count,
              lookups > 0 ? ns / static_cast<double>(lookups) : 0.0);
  return 0;
}
