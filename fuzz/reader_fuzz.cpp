// Fuzzes the collection reader: the input is a torvdb.mdb, read beside a
// fixed torvdb.dat the ways the program reads a collection: the title
// search's walk along ProductIdx (PeekColumn, Retrieve of the hits), the
// content search's seeks along StartIdx, the lookup of a number in NumIdx
// and the article file streamed from its body. Any outcome is fine but a
// crash, a hang, a sanitizer report or a write to the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "scan/article_file.h"
#include "scan/content_scan.h"
#include "scan/find_article.h"
#include "scan/title_scan.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"

namespace {

std::string dir;

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The bodies the seeds' records point into: the text of `torvdb sample
// --articles 20 --seed 1` is about 60 KB; any text of that size serves,
// since only where a record points matters to the reader.
std::string Text() {
  std::string text;
  uint64_t state = 1;
  static constexpr std::string_view kWords[] = {"THE ",   "printer ", "disk ",  "stops ", "FULL ",
                                                "error ", "after ",   "page\n", "the\n",  "E "};
  while (text.size() < 64 * 1024) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text += kWords[(state >> 33) % std::size(kWords)];
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/pelmora-fuzz-reader-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  dir = pattern;
  const std::string text = Text();
  WriteFile(dir + "/torvdb.dat", text.data(), text.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string mdb = dir + "/torvdb.mdb";
  WriteFile(mdb, data, size);
  unlink((mdb + "-lock").c_str());
  store::Collection collection;
  if (!store::OpenCollection(dir, collection).ok()) return 0;
  store::Engine& table = *collection.table;
  store::TextFile& text = *collection.text;

  scan::HitList hits;
  scan::ScanOutcome outcome;
  (void)scan::ScanTitles(table, "E", {}, {}, hits, outcome);
  (void)scan::ScanContents(table, text, "THE", {}, {}, hits, outcome);
  for (const char* number : {"1", "42", "268545", "999999"}) {
    store::ArticleRecord record{};
    bool found = false;
    if (scan::FindArticle(table, number, record, found).ok() && found) {
      (void)scan::WriteArticleFile(text, record,
                                   [](std::string_view) { return base::Status::Ok(); });
    }
  }
  return 0;
}
