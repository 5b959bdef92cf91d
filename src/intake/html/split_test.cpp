// A large page is parsed in pieces; the cuts fall between blocks, and never
// inside a tag, a comment or a script.
#include "intake/html/split.h"

#include <gtest/gtest.h>

namespace intake {
namespace {

std::vector<std::string> Pieces(std::string_view html, std::size_t piece_size) {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  for (const HtmlPiece& piece : SplitHtmlPage(html, piece_size).pieces) {
    EXPECT_EQ(piece.begin, next);  // in order, nothing left out
    next = piece.end;
    pieces.push_back(piece.reopen + "|" +
                     std::string(html.substr(piece.begin, piece.end - piece.begin)));
  }
  EXPECT_EQ(next, html.size());
  return pieces;
}

TEST(HtmlSplitTest, CutsAfterBlocksWithNothingOpen) {
  const struct {
    std::string html;
    std::size_t piece_size;
    std::vector<std::string> pieces;  // each as "REOPEN|TEXT"
  } kCases[] = {
      // Under the size: one piece.
      {"<p>a</p><p>b</p>", 100, {"|<p>a</p><p>b</p>"}},
      {"", 100, {"|"}},
      // After a block's end tag, once past the size; not inside a <div>.
      {"<p>a</p><p>b</p><p>c</p>", 4, {"|<p>a</p>", "|<p>b</p>", "|<p>c</p>"}},
      {"<div><p>a</p><p>b</p></div><p>c</p>", 12, {"|<div><p>a</p><p>b</p></div>", "|<p>c</p>"}},
      // Never inside a comment, a script, a style or a quoted value; past
      // four times the size before a tag, opening the <div> again.
      {"<p>a</p><!-- </p><p> --><script>x</p>y</script><style></div></style>"
       "<div title='</p>'>b</div>",
       7,
       {"|<p>a</p>", "|<!-- </p><p> --><script>x</p>y</script>",
        "|<style></div></style><div title='</p>'>b", "<div>|</div>"}},
      // An end tag closes what was opened inside; one that matches nothing
      // is ignored.
      {"<div><b>x</div></span><p>a</p><p>b</p>",
       6,
       {"|<div><b>x</div>", "|</span><p>a</p>", "|<p>b</p>"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Pieces(c.html, c.piece_size), c.pieces) << c.html;
  }
}

// A block that never closes is cut inside at twice the size, and before
// any tag at four times; the next piece opens again what was open.
TEST(HtmlSplitTest, DeepBlocksAreCutInsideAndOpenedAgain) {
  std::string list = "<div class=x><ul>";
  for (int i = 0; i < 40; ++i) list += "<li>item " + std::to_string(i) + "</li>\n";
  const HtmlSplit split = SplitHtmlPage(list, 64);
  ASSERT_GT(split.pieces.size(), 4u);
  int line = 1;
  for (std::size_t i = 0; i < split.pieces.size(); ++i) {
    const HtmlPiece& piece = split.pieces[i];
    EXPECT_EQ(piece.reopen, i == 0 ? "" : "<div><ul>");
    EXPECT_LE(piece.end - piece.begin, 2 * 64 + 16u);
    EXPECT_EQ(piece.first_line, line);
    line += static_cast<int>(std::count(list.begin() + static_cast<long>(piece.begin),
                                        list.begin() + static_cast<long>(piece.end), '\n'));
  }

  std::string words = "<p><b>";
  for (int i = 0; i < 100; ++i) words += "<i>w</i> ";
  for (const HtmlPiece& piece : SplitHtmlPage(words, 16).pieces) {
    EXPECT_LE(piece.end - piece.begin, 4 * 16 + 8u);
    EXPECT_EQ(words[piece.begin], '<');
  }
}

TEST(HtmlSplitTest, MeasuresTheNesting) {
  EXPECT_EQ(SplitHtmlPage("<div><div><span></span></div><p><li><br>").deepest, 3);
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  for (int i = 0; i < 5000; ++i) deep += "</div>";
  EXPECT_EQ(SplitHtmlPage(deep).deepest, 5000);
}

}  // namespace
}  // namespace intake
