// The memory gumbo's parses take, shared by every thread that parses.
//
// A parse builds its tree in blocks taken from one pool for the whole
// process and gives them back when the tree goes, so the blocks one
// thread's page held serve the next page of any thread; through the C
// allocator each thread would keep the largest page it ever parsed (its
// arena keeps what was freed), and a build on many threads would hold a
// page's tree per thread. The trees held at once stay within a budget: a
// parse is counted from its start at what its page's size says it will
// take, and at more once it takes more; a parse waits before it starts
// while the parses under way would pass the budget with it, but never when
// none is under way, and never once it has started (a parse that waited
// halfway would hold what it had while the others go on).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace intake::html {

class ParseMemory {
 public:
  // The blocks a parse cuts its allocations from; one allocation too large
  // for them takes a block of its own size.
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  explicit ParseMemory(std::size_t budget);
  ~ParseMemory();
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;

  // The pool every parse uses unless given another.
  static ParseMemory& Shared();

  // What a parse of `bytes` bytes of markup is first counted at.
  static std::size_t Expected(std::size_t bytes);

  // A parse begins, counted at `expected` bytes: waits while others are
  // under way and the count would pass the budget (not when this thread
  // has one under way). End is called on the same thread.
  void Begin(std::size_t expected);
  // A block of `size` bytes for a parse under way, whose count grows by
  // `more` bytes with it; nullptr when the system has none.
  void* Take(std::size_t size, std::size_t more);
  // Gives back a block Take gave, of the size it was asked for; the count
  // stays until the parse ends.
  void Give(void* block, std::size_t size);
  // A parse ends: its count, `counted` bytes in all, is taken off.
  void End(std::size_t counted);

  // The most bytes counted at once, and how many parses waited to begin.
  std::size_t peak() const;
  uint64_t waits() const;

 private:
  const std::size_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
  std::size_t counted_ = 0;
  std::size_t peak_ = 0;
  uint64_t waits_ = 0;
  std::vector<void*> spare_;  // blocks of kBlockSize kept for the next parse
};

}  // namespace intake::html
