// Test support for the scan tests (not part of the library): a real
// collection opened as the program's table and text file, the articles of
// the fault tests, and whole-file reads and writes.
//
//   InstalledCollection c({Article("123", "Disk full", "body\n")});
//   ASSERT_TRUE(c.ok());
//   scan::ScanTitles(c.table(), "DISK", {}, {}, hits, outcome);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "scan/scan.h"
#include "store/collection.h"
#include "store/engine.h"
#include "store/record.h"
#include "store/text_file.h"
#include "support/collection_fixture.h"

namespace scan_testing {

using testing_support::FixtureArticle;

inline FixtureArticle Article(std::string num, std::string title, std::string body,
                              std::string product = "Writer") {
  return {std::move(num), std::move(title), std::move(product), "1.0", "Linux", std::move(body)};
}

// Twelve articles, one product, along ProductIdx in NUM order; every third
// holds "disk" in its title and its body: the collection the store fault
// tests fail a call under, at a chosen hit or miss.
inline std::vector<FixtureArticle> FaultArticles() {
  std::vector<FixtureArticle> articles;
  for (int n = 1; n <= 12; ++n) {
    const bool hit = n % 3 == 0;
    const std::string num = std::to_string(n);
    articles.push_back(Article(num, (hit ? "Disk trouble " : "Other ") + num,
                               "body " + num + (hit ? " disk\n" : "\n")));
  }
  return articles;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `body` on a thread of its own and waits at most `limit` for it. A
// body that does not end in time is stuck (a thread that will never wake),
// and can be neither joined nor left running: the test program then ends
// at once, with `what` in the message, instead of hanging until something
// outside kills it. `limit` is for a body that takes milliseconds, so it
// holds on the busiest machine and costs nothing when the body ends.
inline void RunWithin(std::chrono::seconds limit, const std::string& what,
                      const std::function<void()>& body) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread runner([shared, &body] {
    body();
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->ended = true;
    shared->ended_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->ended_cv.wait_for(lock, limit, [&] { return shared->ended; })) {
    std::fprintf(stderr,
                 "STALLED: %s did not end within %lld s: a thread waits for a wake-up "
                 "that never comes\n",
                 what.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  lock.unlock();
  runner.join();
}

// The trimmed numbers of `hits`, in order.
inline std::vector<std::string> HitNumbers(const scan::HitList& hits) {
  std::vector<std::string> nums;
  for (const store::ArticleRecord& hit : hits) nums.push_back(base::Trim(store::Text(hit.NUM)));
  return nums;
}

// Builds `articles` in a temporary directory, lets `edit_text` change
// torvdb.dat afterwards (bytes after the last body, a file cut short), and
// opens the collection as store::ArticleTable and store::ArticleText for the
// object's lifetime.
class InstalledCollection {
 public:
  explicit InstalledCollection(const std::vector<FixtureArticle>& articles,
                               const std::function<void(const std::string&)>& edit_text = {})
      : collection_(articles) {
    if (edit_text) edit_text(collection_.text_path());
    store::Collection opened;
    const base::Status status = store::OpenCollection(collection_.dir(), opened);
    ok_ = status.ok();
    if (!ok_) {
      ADD_FAILURE() << "OpenCollection: " << status;
      return;
    }
    store::ArticleTable = std::move(opened.table);
    store::ArticleText = std::move(opened.text);
  }
  ~InstalledCollection() {
    if (store::ArticleTable) store::ArticleTable->Close();
    store::ArticleTable.reset();
    store::ArticleText.reset();
  }
  InstalledCollection(const InstalledCollection&) = delete;
  InstalledCollection& operator=(const InstalledCollection&) = delete;

  bool ok() const { return ok_; }
  // The collection as the scans take it (the program's table and text file).
  store::Engine& table() const { return *store::ArticleTable; }
  store::TextFile& text() const { return *store::ArticleText; }
  const std::string& dir() const { return collection_.dir(); }
  std::string text_path() const { return collection_.text_path(); }

 private:
  testing_support::TempCollection collection_;
  bool ok_ = false;
};

}  // namespace scan_testing
