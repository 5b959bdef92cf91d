// A page cut into pieces that the HTML parser reads one at a time, so that
// its tree (about twenty times the size of the markup it holds) never holds
// more than one piece of a large page.
//
// A light scan follows the page's tags (quoted attributes, comments and the
// raw text of scripts and styles skipped whole) and keeps a stack of the
// open elements that need an end tag. A piece ends:
//
//   past `piece_size`      after the end tag of a block (</p>, </div>, </tr>,
//                          ...) with no element open: the pieces' trees are
//                          then exactly the page's tree, cut between blocks;
//   past 2 * `piece_size`  after the end tag of a block at any depth;
//   past 4 * `piece_size`  before any tag.
//
// A piece cut inside open elements starts by opening them again (`reopen`),
// so its text lands where it stood; only their attributes are lost. Pages
// under `piece_size` are one piece. The scan also measures how deep the
// elements nest, which the parser's time grows with the square of, and how
// many attributes an element has, whose reading takes it the square of
// their number: both as the parser's rules would build them, so that no
// markup makes the parser build deeper than measured.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

inline constexpr std::size_t kHtmlPieceSize = 1 << 20;

struct HtmlPiece {
  std::size_t begin = 0;  // byte offsets into the page
  std::size_t end = 0;
  int first_line = 1;  // the page's line that `begin` lies on
  std::string reopen;  // start tags of the elements open at `begin`: "<div><ul>"
};

struct HtmlSplit {
  std::vector<HtmlPiece> pieces;  // in page order, covering every byte
  // The most elements open at once, as the parser would build them: what
  // the self-closing sign does not close, the formatting elements it opens
  // again, what an end tag cannot close past.
  int deepest = 0;
  std::size_t most_attributes = 0;  // the most attributes of one start tag
};

HtmlSplit SplitHtmlPage(std::string_view html, std::size_t piece_size = kHtmlPieceSize);

}  // namespace intake
