#include "intake/html/tree.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <utility>
#include <vector>

// Under AddressSanitizer what no allocation holds stays unaddressable, so
// that gumbo reading or writing past one is caught as it is in the C
// allocator's blocks (the fuzz targets parse pages).
#if defined(__SANITIZE_ADDRESS__)
#define PELMORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMORA_ASAN 1
#endif
#endif
#ifdef PELMORA_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define POISON(address, size) ((void)(address), (void)(size))
#define UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace intake::html {

// A real page's tree stays well within this many times its markup (the
// densest of 2,400 manual pages took 24; a page of nothing but empty
// paragraphs takes 50); the floor lets a small page build what any page of
// a few kilobytes needs, and no piece (a few megabytes at most, split.h)
// passes the ceiling.
constexpr std::size_t kBudgetPerByte = 64;
constexpr std::size_t kBudgetFloor = std::size_t{8} << 20;
constexpr std::size_t kBudgetCeiling = std::size_t{128} << 20;

std::size_t ParseBudget(std::size_t bytes) {
  return std::clamp(bytes * kBudgetPerByte, kBudgetFloor, kBudgetCeiling);
}

// What gumbo holds, in blocks of the shared pool (parse_memory.h): each
// allocation a slot of its size and a small header, cut from the current
// block or taken again from those of the same size freed in this parse
// (sizes in steps of 16 bytes up to 4 KiB, then powers of two); one past a
// quarter of a block is a block of its own. The budget counts what gumbo
// asked for, each with the share of a header as the C allocator's blocks
// were counted, so that a page is refused (or parsed) as it was. Every
// block goes back to the pool when the tree goes, or when the parse is
// given up.
struct ParsedTree::Arena {
  // Counted for each allocation, whatever this one takes (three words, aligned).
  static constexpr std::size_t kCountedHeader = 32;
  struct alignas(std::max_align_t) Slot {
    std::size_t size;  // what gumbo asked for
    Slot* next;        // once freed: the next freed slot of its class
  };
  struct alignas(std::max_align_t) Own {
    Own* previous;
    Own* next;
    std::size_t size;
  };
  struct alignas(std::max_align_t) Chunk {
    Chunk* next;
  };
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kStepsUpTo = 4096;
  static constexpr std::size_t kOwnBlockPast = ParseMemory::kBlockSize / 4;
  // 256 classes of 16-byte steps, then one per power of two to the last.
  static constexpr int kClasses = 256 + 7;

  ParseMemory* memory = nullptr;
  std::size_t counted = 0;  // what the pool counts this parse at
  std::size_t taken = 0;    // the bytes of the blocks it holds
  std::size_t budget = 0;
  std::size_t held = 0;
  std::size_t peak = 0;
  Chunk* chunks = nullptr;
  char* cursor = nullptr;
  char* limit = nullptr;
  Own* own = nullptr;  // the allocations in blocks of their own
  Slot* freed[kClasses] = {};
  bool over = false;
  std::jmp_buf escape;

  Arena(ParseMemory& pool, std::size_t expected, std::size_t bound)
      : memory(&pool), counted(expected), budget(bound) {
    pool.Begin(expected);
  }

  ~Arena() {
    while (own != nullptr) {
      Own* next = own->next;
      memory->Give(own, sizeof(Own) + own->size);
      own = next;
    }
    while (chunks != nullptr) {
      Chunk* next = chunks->next;
      memory->Give(chunks, ParseMemory::kBlockSize);
      chunks = next;
    }
    memory->End(counted);
  }

  // A block from the pool, the count grown when what this parse holds
  // passes it.
  void* Take(std::size_t size) {
    taken += size;
    const std::size_t more = taken > counted ? taken - counted : 0;
    counted += more;
    void* block = memory->Take(size, more);
    if (block != nullptr) UNPOISON(block, size);
    return block;
  }
  void Give(void* block, std::size_t size) {
    taken -= size;
    UNPOISON(block, size);
    memory->Give(block, size);
  }

  static bool OwnBlock(std::size_t size) { return sizeof(Own) + size > kOwnBlockPast; }

  // The class of a slot for `size` bytes, and the slot's size.
  static int ClassOf(std::size_t size, std::size_t& slot) {
    const std::size_t whole = sizeof(Slot) + size;
    if (whole <= kStepsUpTo) {
      slot = (whole + kStep - 1) / kStep * kStep;
      return static_cast<int>(slot / kStep) - 1;
    }
    int c = 256;
    for (slot = kStepsUpTo * 2; slot < whole; slot *= 2) ++c;
    return c;
  }

  [[noreturn]] void GiveUp() {
    over = true;
    std::longjmp(escape, 1);
  }

  // gumbo's allocator: no C++ object lives in it or between it and the
  // setjmp, so the long jump skips no destructor.
  static void* Allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    if (arena->held + kCountedHeader + size > arena->budget) arena->GiveUp();
    arena->held += kCountedHeader + size;
    arena->peak = std::max(arena->peak, arena->held);
    if (OwnBlock(size)) {
      auto* block = static_cast<Own*>(arena->Take(sizeof(Own) + size));
      if (block == nullptr) arena->GiveUp();
      block->previous = nullptr;
      block->next = arena->own;
      block->size = size;
      if (arena->own != nullptr) arena->own->previous = block;
      arena->own = block;
      return block + 1;
    }
    std::size_t bytes = 0;
    const int c = ClassOf(size, bytes);
    Slot* slot = arena->freed[c];
    if (slot != nullptr) {
      UNPOISON(slot, sizeof(Slot));
      arena->freed[c] = slot->next;
    } else {
      if (static_cast<std::size_t>(arena->limit - arena->cursor) < bytes) {
        auto* chunk = static_cast<Chunk*>(arena->Take(ParseMemory::kBlockSize));
        if (chunk == nullptr) arena->GiveUp();
        chunk->next = arena->chunks;
        arena->chunks = chunk;
        arena->cursor = reinterpret_cast<char*>(chunk + 1);
        arena->limit = reinterpret_cast<char*>(chunk) + ParseMemory::kBlockSize;
        POISON(arena->cursor, static_cast<std::size_t>(arena->limit - arena->cursor));
      }
      slot = reinterpret_cast<Slot*>(arena->cursor);
      arena->cursor += bytes;
      UNPOISON(slot, sizeof(Slot));
    }
    slot->size = size;
    POISON(slot, sizeof(Slot));
    UNPOISON(slot + 1, size);
    return slot + 1;
  }

  static void Free(void* userdata, void* pointer) {
    if (pointer == nullptr) return;
    auto* arena = static_cast<Arena*>(userdata);
    // The size before the pointer tells the kind: a block of its own keeps
    // it in the same place as a slot does.
    UNPOISON(static_cast<std::size_t*>(pointer) - 2, sizeof(std::size_t));
    const std::size_t size = *(static_cast<const std::size_t*>(pointer) - 2);
    arena->held -= kCountedHeader + size;
    if (OwnBlock(size)) {
      Own* block = static_cast<Own*>(pointer) - 1;
      if (block->previous != nullptr) block->previous->next = block->next;
      if (block->next != nullptr) block->next->previous = block->previous;
      if (arena->own == block) arena->own = block->next;
      arena->Give(block, sizeof(Own) + size);
      return;
    }
    std::size_t bytes = 0;
    const int c = ClassOf(size, bytes);
    Slot* slot = static_cast<Slot*>(pointer) - 1;
    UNPOISON(slot, sizeof(Slot));
    slot->next = arena->freed[c];
    arena->freed[c] = slot;
    POISON(slot, bytes);
  }
};

namespace {

// Kept apart from anything with a destructor: a long jump out of gumbo
// lands here.
GumboOutput* ParseWithin(const GumboOptions* options, const char* text, std::size_t length,
                         std::jmp_buf& escape) {
  if (setjmp(escape) != 0) return nullptr;
  return gumbo_parse_with_options(options, text, length);
}

}  // namespace

ParsedTree::ParsedTree(std::string_view text, bool fragment, std::size_t budget,
                       ParseMemory& memory)
    : arena_(std::make_unique<Arena>(memory, ParseMemory::Expected(text.size()), budget)) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::Allocate;
  options.deallocator = &Arena::Free;
  options.userdata = arena_.get();
  options.max_errors = 0;  // parse errors are not reported: keep none
  if (fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  output_ = ParseWithin(&options, text.data(), text.size(), arena_->escape);
  if (arena_->over) output_ = nullptr;
}

// The blocks go back with the arena: gumbo_destroy_output would walk the
// tree recursively.
ParsedTree::~ParsedTree() = default;

ParsedTree::Result ParsedTree::result() const {
  return output_ != nullptr ? Result::kParsed : Result::kOverBudget;
}

const GumboOutput* ParsedTree::output() const { return output_; }

std::size_t ParsedTree::peak() const { return arena_->peak; }

int TreeDepth(const GumboNode* root) {
  int deepest = 0;
  std::vector<std::pair<const GumboNode*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      children = &node->v.element.children;
    }
    if (children == nullptr) continue;
    for (unsigned i = 0; i < children->length; ++i) {
      pending.emplace_back(static_cast<const GumboNode*>(children->data[i]), depth + 1);
    }
  }
  return deepest;
}

}  // namespace intake::html
