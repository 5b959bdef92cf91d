#include "intake/html/tree.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <utility>
#include <vector>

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

// Every block gumbo holds (counted with the list's own share), in a list, so that they can all be
// freed at once: after the parse was given up, or when the tree goes.
struct ParsedTree::Arena {
  struct alignas(std::max_align_t) Block {
    Block* previous;
    Block* next;
    std::size_t size;
  };

  std::size_t budget = 0;
  std::size_t held = 0;
  std::size_t peak = 0;
  Block* blocks = nullptr;
  bool over = false;
  std::jmp_buf escape;

  ~Arena() {
    while (blocks != nullptr) {
      Block* next = blocks->next;
      std::free(blocks);
      blocks = next;
    }
  }

  // gumbo's allocator: no C++ object lives in it or between it and the
  // setjmp, so the long jump skips no destructor.
  static void* Allocate(void* userdata, std::size_t size) {
    auto* arena = static_cast<Arena*>(userdata);
    auto* block = arena->held + sizeof(Block) + size > arena->budget
                      ? nullptr
                      : static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) {
      arena->over = true;
      std::longjmp(arena->escape, 1);
    }
    block->previous = nullptr;
    block->next = arena->blocks;
    block->size = size;
    if (arena->blocks != nullptr) arena->blocks->previous = block;
    arena->blocks = block;
    arena->held += sizeof(Block) + size;
    arena->peak = std::max(arena->peak, arena->held);
    return block + 1;
  }

  static void Free(void* userdata, void* pointer) {
    if (pointer == nullptr) return;
    auto* arena = static_cast<Arena*>(userdata);
    Block* block = static_cast<Block*>(pointer) - 1;
    if (block->previous != nullptr) block->previous->next = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    if (arena->blocks == block) arena->blocks = block->next;
    arena->held -= sizeof(Block) + block->size;
    std::free(block);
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

ParsedTree::ParsedTree(std::string_view text, bool fragment, std::size_t budget)
    : arena_(std::make_unique<Arena>()) {
  arena_->budget = budget;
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

// The blocks go with the arena: gumbo_destroy_output would walk the tree
// recursively.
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
