// What the look at the collection before each search costs: the title
// search's scan on the program's pair, with and without
// store::RefreshArticleStore in front of it, in turns, on a collection that
// does not change; then the look alone, and the open again that a changed
// collection costs.
//
//   refresh_bench DIR [ROUNDS]
//
// DIR holds a collection (torvdb sample --out DIR); the bench works in it
// as Pelmora does, from its current directory. The keyword is absent, so
// every title is read. A collection written less than two seconds ago is
// opened again at the first search (its times prove nothing yet): the
// bench waits that out first. The open again is timed after touching
// torvdb.dat's modification time, as an add would move it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scan/scan.h"
#include "scan/title_scan.h"
#include "store/article_store.h"
#include "store/engine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Scan() {
  scan::HitList hits;
  scan::ScanOutcome outcome;
  const base::Status status =
      scan::ScanTitles(*store::ArticleTable, "QUANTUM FLUX", scan::ScanLimit{}, {}, hits, outcome);
  if (!status.ok()) std::fprintf(stderr, "scan: %s\n", status.Message().c_str());
  return status.ok();
}

// The real source, counting its table opens.
class CountingSource final : public store::ArticleStoreSource {
 public:
  int opens = 0;
  store::CollectionLook Look() override { return real().Look(); }
  int64_t NowNs() override { return real().NowNs(); }
  base::Status OpenText(std::unique_ptr<store::TextFile>& text) override {
    return real().OpenText(text);
  }
  base::Status OpenTable(std::unique_ptr<store::Engine>& table) override {
    ++opens;
    return real().OpenTable(table);
  }

 private:
  static store::ArticleStoreSource& real() { return store::CurrentDirectoryStore(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: refresh_bench DIR [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  for (;;) {
    const store::CollectionLook look = store::CurrentDirectoryStore().Look();
    const int64_t newest = std::max({look.table.modified_ns, look.table.changed_ns,
                                     look.text.modified_ns, look.text.changed_ns});
    if (newest < store::CurrentDirectoryStore().NowNs() - store::kTimestampGrainNs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  CountingSource source;
  store::InstallArticleStoreSource(&source);
  base::Status table_status;
  const base::Status text_status = store::OpenArticleStore(table_status);
  if (!text_status.ok() || !table_status.ok()) {
    std::fprintf(stderr, "open: %s\n",
                 (text_status.ok() ? table_status : text_status).Message().c_str());
    return 1;
  }

  std::vector<double> plain, refreshed;
  Scan();  // the table's pages into the cache
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    if (!Scan()) return 1;
    plain.push_back(Ms(start));
    start = Clock::now();
    if (!store::RefreshArticleStore().ok() || !Scan()) return 1;
    refreshed.push_back(Ms(start));
  }
  if (source.opens != 1) {
    std::fprintf(stderr, "the unchanged collection was opened again\n");
    return 1;
  }

  constexpr int kLooks = 100000;
  auto start = Clock::now();
  for (int i = 0; i < kLooks; ++i) {
    if (!store::RefreshArticleStore().ok()) return 1;
  }
  const double look_us = Ms(start) * 1000.0 / kLooks;

  std::vector<double> reopen;
  for (int i = 0; i < 10; ++i) {
    utimensat(AT_FDCWD, "torvdb.dat", nullptr, 0);  // now, as an append moves it
    const int before = source.opens;
    start = Clock::now();
    if (!store::RefreshArticleStore().ok()) return 1;
    reopen.push_back(Ms(start));
    if (source.opens != before + 1) {
      std::fprintf(stderr, "the changed collection was not opened again\n");
      return 1;
    }
  }

  const double a = Median(plain), b = Median(refreshed);
  std::printf("title search scan, absent keyword, %d rounds in turns (median ms)\n", rounds);
  std::printf("  scan alone:             %9.3f (least %.3f)\n", a,
              *std::min_element(plain.begin(), plain.end()));
  std::printf("  look, then scan:        %9.3f (least %.3f)  ratio %.4f\n", b,
              *std::min_element(refreshed.begin(), refreshed.end()), b / a);
  std::printf("  the look alone:         %9.3f us per search (%d looks)\n", look_us, kLooks);
  std::printf("  open again on a change: %9.3f ms median of 10\n", Median(reopen));
  store::CloseArticleStore();
  return 0;
}
