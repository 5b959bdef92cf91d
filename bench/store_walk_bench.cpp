// How fast a whole walk of the article table is, next to the plainest read
// of the same bytes.
//
//   store_walk_bench DIR [--count N]
//
// DIR holds a collection to walk; when it has none, one of N articles
// (default 1,000,000) is built there first, in a child process so its
// memory does not count below. The walk selects ProductIdx and retrieves
// every record (move first, end-of-table test, retrieve, move next), the
// way the title search does. The comparison reads N records of 209 bytes
// one by one from a flat file (DIR/flat-records.bin, written once) through
// stdio. Peak RSS is the walk's and the flat read's together; the map's
// pages count in it as file pages (page cache), not as the program's own:
// RssAnon, read after both, is the memory the walks themselves take.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"

namespace {

// The record buffer every retrieve fills, as the program's CurrentRecord is.
store::ArticleRecord CurrentRecord{};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The engine library lives in bin/, beside the programs; benches land in
// bench/ beside it.
std::string LibraryPath() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string dir(exe, static_cast<size_t>(n));
  dir.resize(dir.rfind('/'));
  const std::string beside_bin = dir + "/../bin/libtorvisam.so";
  return access(beside_bin.c_str(), R_OK) == 0 ? beside_bin : std::string();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

int Build(const std::string& dir, long count) {
  static const char* kProducts[] = {"Example Writer", "Example Calc", "Mail Center",
                                    "Print Server",   "Disk Tools",   "Net Client",
                                    "Form Designer",  "Chart Maker"};
  static const char* kOses[] = {"Linux", "Unix", "Windows", "DOS"};
  store::CollectionBuilder builder(LibraryPath());
  base::Status status = builder.Begin(dir);
  std::string body;
  for (long i = 1; status.ok() && i <= count; ++i) {
    const unsigned h = static_cast<unsigned>(i) * 2654435761u;
    body = "Symptoms\nArticle " + std::to_string(i) + " describes a fault seen on " + kOses[h % 4] +
           ".\n" + std::string(40 + h % 120, 'x') + "\n";
    const store::ArticleRecord r = store::MakeRecord(
        std::to_string(i), "Title of article number " + std::to_string(i), kProducts[(h >> 8) % 8],
        std::to_string(1 + (h >> 12) % 5) + ".0", kOses[(h >> 16) % 4], 0, 0);
    status = builder.Add(r, body);
  }
  if (status.ok()) status = builder.Commit();
  if (!status.ok()) {
    std::fprintf(stderr, "build: %s\n", status.Message().c_str());
    return 1;
  }
  return 0;
}

// Walks the selected index, retrieving every record into CurrentRecord.
base::Status Walk(store::Engine& engine, long& walked, unsigned& checksum) {
  RETURN_IF_ERROR(engine.MoveFirst());
  for (;;) {
    bool at_end = false;
    RETURN_IF_ERROR(engine.EndOfTable(at_end));
    if (at_end) return base::Status::Ok();
    RETURN_IF_ERROR(engine.Retrieve(store::Bytes(CurrentRecord)));
    checksum += static_cast<unsigned char>(CurrentRecord.TITLE[0]);
    ++walked;
    RETURN_IF_ERROR(engine.MoveNext());
  }
}

void PrintMemory() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS            %8.1f MiB\n", usage.ru_maxrss / 1024.0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0 || line.rfind("RssFile:", 0) == 0) {
      std::printf("  now %s\n", line.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--count N]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  long count = 1000000;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[i + 1]);
  }

  if (!Exists(dir + "/torvdb.mdb")) {
    std::printf("building %ld articles in %s\n", count, dir.c_str());
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) _exit(Build(dir, count));
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) return 1;
    std::printf("build               %8.2f s\n", Seconds(start));
  }

  const std::string library = LibraryPath();
  auto engine = library.empty() ? store::MakeLoadedEngine() : store::MakeEngineFromLibrary(library);
  base::Status status =
      engine->OpenTable(dir + "/torvdb.mdb", store::kArticleTable, store::ArticleDescription());
  if (status.ok()) status = engine->SelectIndex(store::kProductIdx);
  if (!status.ok()) {
    std::fprintf(stderr, "open: %s\n", status.Message().c_str());
    return 1;
  }

  const auto walk_start = Clock::now();
  long walked = 0;
  unsigned checksum = 0;
  status = Walk(*engine, walked, checksum);
  const double walk_seconds = Seconds(walk_start);
  // StartIdx is in storage order, so its entries hold no record and the walk
  // steps through the records beside it; ProductIdx is not, so its entries
  // carry the rest of each record. The two figures compare those two ways.
  long walked_by_start = 0;
  const auto start_walk_start = Clock::now();
  if (status.ok()) status = engine->SelectIndex(store::kStartIdx);
  if (status.ok()) status = Walk(*engine, walked_by_start, checksum);
  const double start_walk_seconds = Seconds(start_walk_start);
  if (!status.ok()) {
    std::fprintf(stderr, "walk: %s\n", status.Message().c_str());
    return 1;
  }

  // The same number of records from a flat file, written once.
  const std::string flat = dir + "/flat-records.bin";
  if (!Exists(flat)) {
    std::FILE* out = std::fopen(flat.c_str(), "wb");
    if (out == nullptr) return 1;
    for (long i = 0; i < walked; ++i) std::fwrite(&CurrentRecord, store::kRecordLength, 1, out);
    std::fclose(out);
  }
  std::FILE* in = std::fopen(flat.c_str(), "rb");
  if (in == nullptr) return 1;
  const auto flat_start = Clock::now();
  long read = 0;
  store::ArticleRecord record{};
  while (read < walked && std::fread(&record, store::kRecordLength, 1, in) == 1) {
    checksum += static_cast<unsigned char>(record.TITLE[0]);
    ++read;
  }
  const double flat_seconds = Seconds(flat_start);
  std::fclose(in);

  std::printf("records             %8ld (checksum %u)\n", walked, checksum);
  std::printf("ProductIdx walk     %8.3f s  %12.0f records/s\n", walk_seconds,
              walked / walk_seconds);
  std::printf("StartIdx walk       %8.3f s  %12.0f records/s\n", start_walk_seconds,
              walked_by_start / start_walk_seconds);
  std::printf("flat file read      %8.3f s  %12.0f records/s  (%ld records)\n", flat_seconds,
              read / flat_seconds, read);
  std::printf("walk / flat         %8.2fx slower\n", walk_seconds / flat_seconds);
  PrintMemory();
  return 0;
}
