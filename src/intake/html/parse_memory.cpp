#include "intake/html/parse_memory.h"

#include <sys/mman.h>

#include <algorithm>

namespace intake::html {
namespace {

// What the trees of a build hold at once: pages of some hundreds of
// kilobytes take a few megabytes each, the largest pieces of a page
// (split.h) some tens, so that many threads parse side by side.
constexpr std::size_t kSharedBudget = std::size_t{64} << 20;

// A page's tree takes about ten times its markup (gumbo's nodes, vectors
// and strings; 10.2 on average over a reference set of 1,060 pages, the
// densest of 2,400 manual pages 24): counted at first at a little more.
constexpr std::size_t kExpectedPerByte = 12;

// The parses under way on this thread: one begun inside another never
// waits, since the other could not end meanwhile.
thread_local int parses_on_this_thread = 0;

// Whole pages, as the blocks are mapped.
std::size_t Rounded(std::size_t size) {
  constexpr std::size_t kPage = 4096;
  return (size + kPage - 1) / kPage * kPage;
}

}  // namespace

ParseMemory::ParseMemory(std::size_t budget) : budget_(budget) {}

ParseMemory::~ParseMemory() {
  for (void* block : spare_) munmap(block, kBlockSize);
}

ParseMemory& ParseMemory::Shared() {
  // Never destroyed: a worker may still give blocks back at exit.
  static ParseMemory* shared = new ParseMemory(kSharedBudget);
  return *shared;
}

std::size_t ParseMemory::Expected(std::size_t bytes) {
  return std::max(bytes * kExpectedPerByte, kBlockSize);
}

void ParseMemory::Begin(std::size_t expected) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool inside = parses_on_this_thread > 0;
  ++parses_on_this_thread;
  const auto fits = [&] { return inside || running_ == 0 || counted_ + expected <= budget_; };
  if (!fits()) {
    ++waits_;
    ended_.wait(lock, fits);
  }
  ++running_;
  counted_ += expected;
  peak_ = std::max(peak_, counted_);
}

void* ParseMemory::Take(std::size_t size, std::size_t more) {
  const std::size_t bytes = Rounded(size);
  void* block = nullptr;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    counted_ += more;
    peak_ = std::max(peak_, counted_);
    if (bytes == kBlockSize && !spare_.empty()) {
      block = spare_.back();
      spare_.pop_back();
    }
  }
  if (block == nullptr) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
  }
  return block;
}

void ParseMemory::Give(void* block, std::size_t size) {
  const std::size_t bytes = Rounded(size);
  bool keep = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The spare blocks and the parses' count stay within the budget together.
    keep = bytes == kBlockSize && counted_ + (spare_.size() + 1) * kBlockSize <= budget_;
    if (keep) spare_.push_back(block);
  }
  if (!keep) munmap(block, bytes);
}

void ParseMemory::End(std::size_t counted) {
  --parses_on_this_thread;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    counted_ -= counted;
  }
  ended_.notify_all();
}

std::size_t ParseMemory::peak() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

uint64_t ParseMemory::waits() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return waits_;
}

}  // namespace intake::html
