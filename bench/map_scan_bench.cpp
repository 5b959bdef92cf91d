// The floor under the content search, as a whole process: maps a text file
// as torvdb does (sequential reading, large pages) and reads it once on N
// threads, each taking slices of it in turn, with memchr for a byte that is
// not there (the memory's pace) or with the search's own matcher for a
// keyword. bench/search_bench.sh times it beside `torvdb search --content`,
// so both pay the same map, page faults and exit. `memchr-plain` maps
// without asking for large pages, as a reader that gives no advice does
// (the pages it brings in come in small). `evict` drops FILE from the page
// cache (posix_fadvise, tried again until mincore finds no page of it
// left), so a search can be timed reading it from the disk; it prints how
// many pages stayed.
//
//   build/bench/map_scan_bench FILE THREADS memchr|memchr-plain
//   build/bench/map_scan_bench FILE THREADS matcher KEYWORD
//   build/bench/map_scan_bench FILE evict
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/matcher.h"

namespace {

constexpr std::size_t kSlice = std::size_t{4} << 20;

int Usage() {
  std::fprintf(stderr,
               "usage: map_scan_bench FILE THREADS memchr|memchr-plain|matcher [KEYWORD]\n"
               "       map_scan_bench FILE evict\n");
  return 2;
}

// The pages of the map [map, map + size) in the page cache.
std::size_t Resident(void* map, std::size_t size) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  if (mincore(map, size, in.data()) != 0) return in.size();
  return static_cast<std::size_t>(
      std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// Drops the file from the page cache. A page another process still maps,
// or one on its way out of a process that just ended, stays: try again for
// up to two seconds.
int Evict(int fd, std::size_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  std::size_t left = 0;
  int attempt = 0;
  for (; attempt < 2000; ++attempt) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    left = Resident(map, size);
    if (left == 0) break;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  std::printf("%zu pages left after %d tries\n", left, attempt + 1);
  return left == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool evict = argc == 3 && std::string(argv[2]) == "evict";
  if (argc < 4 && !evict) return Usage();
  const std::string mode = evict ? "evict" : argv[3];
  const bool plain = mode == "memchr-plain";
  if (!evict &&
      ((mode != "memchr" && !plain && mode != "matcher") || (mode == "matcher" && argc < 5))) {
    return Usage();
  }
  const int fd = open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (evict) return Evict(fd, size);
  const int threads = std::max(1, std::atoi(argv[2]));
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  madvise(map, size, MADV_SEQUENTIAL);
  if (!plain) madvise(map, size, MADV_HUGEPAGE);
  const std::string_view text(static_cast<const char*>(map), size);
  const scan::Matcher matcher(mode == "matcher" ? argv[4] : "", scan::Blanks::kAnyRun);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> found{0};
  const auto work = [&] {
    std::size_t hits = 0;
    for (std::size_t k = next++; k * kSlice < size; k = next++) {
      const std::size_t begin = k * kSlice;
      const std::size_t end = std::min(size, begin + kSlice);
      if (mode != "matcher") {
        hits += std::memchr(text.data() + begin, '\x01', end - begin) != nullptr;
        continue;
      }
      for (auto o = matcher.FindKeyed(text, begin, end); o.found();
           o = matcher.FindKeyed(text, o.key + 1, end)) {
        ++hits;
      }
    }
    found += hits;
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  std::printf("%zu\n", found.load());
  // As torvdb: the process's exit frees the map.
  return 0;
}
