// Pages parsed on many threads at once from one small pool: each tree is
// the tree the page makes alone, parses waited for room before they began,
// a page larger than the whole budget still goes through, and the count
// stays within the budget but for what the parses under way grew by.
#include "intake/html/parse_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "intake/html/tree.h"

namespace intake::html {
namespace {

// A page of `rows` rows of paragraphs with inline markup, lists and table
// cells.
std::string Page(int rows, int seed) {
  std::string page = "<!DOCTYPE html><html><head><title>Page " + std::to_string(seed) +
                     "</title></head><body>";
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(seed * 1000 + i);
    page += "<h2 id=h" + n + ">Part " + n + "</h2><p>The <b>spooler</b> stops after page " + n +
            " <a href=\"#h" + n + "\">again</a>.</p><ul><li>one <i>" + n +
            "</i></li><li>two</li></ul><table><tr><td>" + n + "</td><td>cell</td></tr></table>";
  }
  return page + "</body></html>";
}

// What a tree holds: its nodes, its elements' tags and its text, in order.
std::string Shape(const GumboNode* root) {
  std::string shape;
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    shape += std::to_string(node->type) + ":";
    if (node->type == GUMBO_NODE_TEXT) shape += node->v.text.text;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT) {
      shape += std::to_string(node->v.element.tag);
      children = &node->v.element.children;
    }
    shape += ";";
    for (unsigned i = children != nullptr ? children->length : 0; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  return shape;
}

// Runs `body` on threads of its own, `threads` of them, and waits for them
// a generous while: a parse that waits for room that never comes ends the
// test program here instead of hanging it.
void RunBounded(int threads, const std::function<void()>& body) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done_cv;
    int running = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->running = threads;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([shared, &body] {
      body();
      const std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->running;
      shared->done_cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done_cv.wait_for(lock, std::chrono::seconds(60),
                                [&] { return shared->running == 0; })) {
    std::fprintf(stderr, "STALLED: a parse waiting for the pool never went on\n");
    std::_Exit(3);
  }
  lock.unlock();
  for (std::thread& worker : workers) worker.join();
}

std::string ParsedShape(const std::string& page, ParseMemory& memory) {
  const ParsedTree tree(page, false, ParseBudget(page.size()), memory);
  return tree.result() == ParsedTree::Result::kParsed ? Shape(tree.output()->document) : "over";
}

TEST(ParseMemoryTest, ManyThreadsShareOneBudget) {
  std::vector<std::string> pages;
  for (int i = 0; i < 24; ++i) pages.push_back(Page(50 + 150 * (i % 6), i));
  pages.push_back(Page(3000, 99));  // counted at more than the whole budget
  ParseMemory alone(std::size_t{1} << 30);
  std::vector<std::string> expected;
  for (const std::string& page : pages) expected.push_back(ParsedShape(page, alone));

  constexpr std::size_t kBudget = std::size_t{6} << 20;
  ASSERT_GT(ParseMemory::Expected(pages.back().size()), kBudget);
  ParseMemory shared(kBudget);
  std::vector<std::string> shapes(pages.size());
  std::atomic<std::size_t> next{0};
  RunBounded(8, [&] {
    for (std::size_t i = next++; i < pages.size(); i = next++) {
      shapes[i] = ParsedShape(pages[i], shared);
    }
  });
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(shapes[i], expected[i]) << "page " << i;
  }
  EXPECT_GT(shared.waits(), 0u);
  // Past the budget only by what the parses under way grew by, never by a
  // page's tree a thread: at most the largest page's count beyond it.
  EXPECT_LE(shared.peak(), kBudget + alone.peak());
}

// A parse begun while the same thread holds another tree goes on past the
// budget: the tree it waited for could not go meanwhile.
TEST(ParseMemoryTest, AParseInsideAnotherOnOneThreadNeverWaits) {
  const std::string page = Page(200, 1);
  ParseMemory tiny(ParseMemory::kBlockSize);
  std::string inner;
  RunBounded(1, [&] {
    const ParsedTree outer(page, false, ParseBudget(page.size()), tiny);
    inner = ParsedShape(page, tiny);
  });
  ParseMemory alone(std::size_t{1} << 30);
  EXPECT_EQ(inner, ParsedShape(page, alone));
}

}  // namespace
}  // namespace intake::html
