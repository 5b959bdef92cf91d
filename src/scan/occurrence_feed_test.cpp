#include "scan/occurrence_feed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "scan/matcher.h"
#include "support/scan_fixture.h"

namespace scan {
namespace {

using scan_testing::RunWithin;

// How the asking thread goes through the occurrences.
struct Asking {
  // After every jump_every-th occurrence it jumps `jump` bytes ahead, as the
  // content scan jumps to the end of the body that holds one, passing over
  // slices that workers may still be scanning.
  int jump_every = 1;
  std::size_t jump = 0;
  // What it does with each occurrence (the scan finds its article) takes
  // this many steps: meanwhile the workers run ahead and wait for it.
  int work = 0;
};

std::vector<std::size_t> Asked(std::string_view text, const Matcher& matcher,
                               const FeedOptions& options, const Asking& asking) {
  OccurrenceFeed feed(text, matcher, options);
  std::vector<std::size_t> begins;
  std::size_t from = 0;
  for (OccurrenceFeed::Occurrence o = feed.Next(from, text.size()); o.found();
       o = feed.Next(from, text.size())) {
    begins.push_back(o.begin);
    volatile unsigned sink = 0;
    for (int i = 0; i < asking.work; ++i) sink = sink * 31 + static_cast<unsigned>(i);
    from = o.begin + 1;
    if (begins.size() % static_cast<std::size_t>(asking.jump_every) == 0) from += asking.jump;
  }
  return begins;
}

// Every hand-over between the asking thread and the workers, in every order
// the threads can come in: the asking thread waiting for a slice under way,
// workers waiting for it to move on, both reaching a slice at once, the
// last slices of a feed. Slices of a few bytes make tens of thousands of
// hand-overs a feed; slices of kilobytes take a worker about as long as a
// waiting thread spins before it sleeps, and short feeds of them end, each,
// with the asking thread waiting for the last ones. A wake-up lost in any of
// them stalls the feed for good, as nothing else wakes a thread here (the
// text is in memory; no engine call, so no watchdog), so each feed has a
// deadline, and a stall ends the test program naming the feed.
TEST(OccurrenceFeedTest, HandOversOnAnyNumberOfThreadsNeverStall) {
  std::string dense;  // an occurrence every 4 to 16 bytes
  for (std::size_t i = 0; dense.size() < 48 * 1024; ++i) {
    dense.append(i % 13, '.');
    dense += i % 3 ? "disk" : "DISK";
  }
  std::string sparse;  // one every kilobyte or so
  for (std::size_t i = 0; sparse.size() < 1024 * 1024; ++i) {
    sparse.append(900 + i % 250, '.');
    sparse += "DISK";
  }
  struct Feed {
    const char* what;
    std::string_view text;
    std::size_t slice;
    int feeds;
  };
  const Feed feeds[] = {
      {"dense", dense, 1, 1},
      {"dense", dense, 3, 1},
      {"dense", dense, 61, 4},
      {"sparse", std::string_view(sparse).substr(0, 48 * 1024), 1024, 100},
      {"sparse", sparse, 16 * 1024, 6},
  };
  const Matcher matcher("DISK", Blanks::kAnyRun);
  for (const Asking& asking : {Asking{}, Asking{5, 700, 300}}) {
    for (const Feed& feed : feeds) {
      const std::vector<std::size_t> expected = Asked(feed.text, matcher, {.threads = 1}, asking);
      ASSERT_GT(expected.size(), 20u) << feed.what;
      for (int threads = 2; threads <= 8; ++threads) {
        const std::string what = std::string(feed.what) + " text, " + std::to_string(threads) +
                                 " threads, slices of " + std::to_string(feed.slice) +
                                 (asking.work > 0 ? ", asking slowly and jumping" : "");
        for (int i = 0; i < feed.feeds; ++i) {
          std::vector<std::size_t> got;
          RunWithin(std::chrono::seconds(30), what, [&] {
            got =
                Asked(feed.text, matcher, {.threads = threads, .slice_bytes = feed.slice}, asking);
          });
          ASSERT_EQ(got, expected) << what;
        }
      }
    }
  }
}

// Texts longer than the front, with the usual slices: a keyword seldom found
// at the front's start has the workers start while the asking thread is
// still in the front; one found often there starts them after it. Either
// way every occurrence comes once, in order, as one thread finds them.
TEST(OccurrenceFeedTest, WorkersStartingInTheFrontOrAfterItFindTheSame) {
  const std::size_t mib = std::size_t{1} << 20;
  const auto spaced = [](std::size_t size, std::size_t every, std::size_t dense_until) {
    std::string text;
    while (text.size() < size) {
      text.append(text.size() < dense_until ? 11 : every - 4, '.');
      text += text.size() % 3 ? "disk" : "DISK";
    }
    return text;
  };
  struct Feed {
    const char* what;
    std::string text;
  };
  const Feed feeds[] = {
      {"seldom at the start", spaced(6 * mib + 123, 97 * 1024, 0)},
      {"often at the start", spaced(6 * mib + 123, 97 * 1024, 64 * 1024)},
  };
  const Matcher matcher("DISK", Blanks::kAnyRun);
  for (const Asking& asking : {Asking{}, Asking{3, 200000, 300}}) {
    for (const Feed& feed : feeds) {
      const std::vector<std::size_t> expected = Asked(feed.text, matcher, {.threads = 1}, asking);
      ASSERT_GT(expected.size(), 20u) << feed.what;
      for (int threads = 2; threads <= 4; ++threads) {
        const std::string what = std::string(feed.what) + ", " + std::to_string(threads) +
                                 " threads" + (asking.work > 0 ? ", jumping" : "");
        std::vector<std::size_t> got;
        RunWithin(std::chrono::seconds(30), what,
                  [&] { got = Asked(feed.text, matcher, {.threads = threads}, asking); });
        EXPECT_EQ(got, expected) << what;
      }
    }
  }
}

}  // namespace
}  // namespace scan
