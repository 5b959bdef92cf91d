// One piece of a page parsed by gumbo within bounds the page's size sets.
//
// gumbo's tree is normally some tens of times the markup it holds, but
// markup can make it build far more: formatting elements left open are
// opened again in every later paragraph (a kilobyte of <b id=N> tags makes
// every <p> thousands of elements), and nothing in gumbo stops it. So every
// allocation it makes goes through a budget: past it the parse is given up
// (gumbo has no way to fail an allocation, so it is left by a long jump and
// what it held is given back here, block by block), and the page is
// refused. The tree goes the same way, never by gumbo's own walk, which
// recurses as deep as the tree is. What it holds comes from a pool shared
// by every parse, within a budget of its own (parse_memory.h). The depth of what was built is measured without
// recursion, so that the walks over the tree that do recurse (the text
// renderer's) are only given trees whose depth they can take.
#pragma once

#include <gumbo.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "intake/html/parse_memory.h"

namespace intake::html {

// The most bytes gumbo may hold for a piece of `bytes` bytes.
std::size_t ParseBudget(std::size_t bytes);

class ParsedTree {
 public:
  enum class Result { kParsed, kOverBudget };

  // Parses `text` (a whole document, or with `fragment` the content of a
  // <body>) holding at most `budget` bytes, taken from `memory`.
  ParsedTree(std::string_view text, bool fragment, std::size_t budget,
             ParseMemory& memory = ParseMemory::Shared());
  ~ParsedTree();
  ParsedTree(const ParsedTree&) = delete;
  ParsedTree& operator=(const ParsedTree&) = delete;

  Result result() const;
  const GumboOutput* output() const;
  // The most bytes gumbo held at once.
  std::size_t peak() const;

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

// How deep the elements below `root` nest, counted without recursion.
int TreeDepth(const GumboNode* root);

}  // namespace intake::html
