// Pages built to make the parser or the renderer take far more than their
// size: each is refused with a clear error, or read, within a memory that
// the page's size bounds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "intake/source.h"

namespace intake {
namespace {

const std::string kHead =
    "<title>Hostile</title><meta name=number content=1><meta name=product content=P>"
    "<meta name=version content=1><meta name=os content=O>";

std::string Repeated(std::string_view unit, int times) {
  std::string out;
  out.reserve(unit.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// <div> with `tags` formatting elements of distinct attributes inside it,
// closed by </div>, then `paragraphs` paragraphs: the parser opens every one
// of those elements again in each paragraph.
std::string Reopened(int tags, int paragraphs) {
  std::string page = kHead + "<div>";
  for (int i = 0; i < tags; ++i) page += "<b id=" + std::to_string(i) + ">";
  return page + "</div>" + Repeated("<p>x</p>", paragraphs);
}

std::string ManyAttributes(int count) {
  std::string page = kHead + "<p";
  for (int i = 0; i < count; ++i) page += " a" + std::to_string(i) + "=1";
  return page + ">x</p>";
}

struct Outcome {
  SourceOutcome outcome = SourceOutcome::kRefused;
  std::string error;  // the first
};

Outcome Parse(const std::string& page) {
  Article article;
  std::vector<SourceProblem> errors, warnings;
  Outcome result{ParseArticle("hostile.html", page, {}, article, errors, warnings), ""};
  if (!errors.empty()) result.error = errors[0].text;
  return result;
}

// The memory the parse of `page` adds to the process at its peak, in KiB,
// measured in a child so that it is the parse's alone.
long ParseGrowthKib(const std::string& page) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    Parse(page);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const long growth = after.ru_maxrss - before.ru_maxrss;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? growth : -1;
}

TEST(HtmlBoundsTest, NestingThatTheParserBuildsIsRefused) {
  const struct {
    std::string unit;  // repeated 30,000 times after the head
    std::string why;
  } kCases[] = {
      // The self-closing sign closes nothing outside SVG and MathML.
      {"<div/>", "self-closing"},
      {"<span/>", "self-closing inline"},
      // An end tag does not close past a block it does not name, nor out of a table.
      {"<x><div></x>", "end tag stopped by a block"},
      {"<div><table><td></div>", "end tag stopped by a table"},
      // Elements that only a parent closes, without one.
      {"<rb>", "ruby part outside ruby"},
      {"<optgroup>", "option group outside a list"},
      // SVG gives way to HTML at a paragraph; comments end at "-->", "--!>" or at once.
      {"<svg><p><div/>", "SVG left"},
      {"<!--><div/>", "empty comment"},
      {"<!-- --!><div/>", "comment ended by --!>"},
      {"<![CDATA[ ><div/>", "CDATA outside SVG"},
      // A script's end tag needs its name whole; "<!--<script>" inside it hides one.
      {"<script></scriptx><!--</script><div/>", "end tag name cut"},
      {"<script><!--<script></script><!-- --></script><div/>", "escaped script"},
      // An SVG title holds HTML, whose end tag does not close the title.
      {"<svg><title><b/>t</title></svg>", "HTML in SVG"},
  };
  for (const auto& c : kCases) {
    const Outcome result = Parse(kHead + Repeated(c.unit, 30000));
    EXPECT_EQ(result.outcome, SourceOutcome::kRefused) << c.why;
    EXPECT_NE(result.error.find("nested about"), std::string::npos)
        << c.why << ": " << result.error;
  }
  const Outcome many = Parse(kHead + Repeated("<div/>", 100000));
  EXPECT_NE(many.error.find("nested about 100000 deep"), std::string::npos) << many.error;
}

// Real pages close what they open in ways the guard must follow: none of
// these is deep.
TEST(HtmlBoundsTest, WhatClosesItselfIsNoNesting) {
  for (const std::string unit :
       {"<svg><path d='M0 0'/><circle/></svg>", "<p><b>bold", "<li><div>x", "<dd><p>x", "<option>x",
        "<select><optgroup><option>x</select>", "<math><mi>x</mi></math>",
        "<script><!--x--></script>", "<i>x</i><!-->"}) {
    const Outcome result = Parse(kHead + "<ul>" + Repeated(unit, 5000) + "<p>words</p>");
    EXPECT_EQ(result.outcome, SourceOutcome::kArticle) << unit << ": " << result.error;
  }
}

// Formatting elements left open are opened again in every paragraph: the
// parser's tree grows with their number times the paragraphs'. The page
// is refused once the tree passes a bound of its size.
TEST(HtmlBoundsTest, ElementsOpenedAgainAndAgainAreBounded) {
  for (const int paragraphs : {300, 1500, 6000}) {
    const std::string page = Reopened(1998, paragraphs);
    const Outcome result = Parse(page);
    EXPECT_EQ(result.outcome, SourceOutcome::kRefused) << page.size();
    EXPECT_NE(result.error.find("the parser build more than"), std::string::npos) << result.error;
  }
  // The same markup with few paragraphs is an ordinary page.
  EXPECT_EQ(Parse(Reopened(20, 50)).outcome, SourceOutcome::kArticle);
}

TEST(HtmlBoundsTest, ThousandsOfAttributesAreRefusedAtOnce) {
  for (const int count : {100000, 500000}) {
    const Outcome result = Parse(ManyAttributes(count));
    EXPECT_EQ(result.outcome, SourceOutcome::kRefused);
    EXPECT_EQ(result.error, "an element with " + std::to_string(count) +
                                " attributes, past the 1000 a page is read with");
  }
  EXPECT_EQ(Parse(ManyAttributes(200)).outcome, SourceOutcome::kArticle);
}

// Each case's peak stays far below what the unbounded parse took (306 MB
// for 24 KB of reopened elements, gigabytes for 72 KB).
TEST(HtmlBoundsTest, MemoryStaysWithinABoundOfThePage) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's red zones and the memory it holds back from reuse are
  // no part of what a parse costs.
  GTEST_SKIP() << "memory is the sanitizer's under it";
#endif
  const std::string kCases[] = {Reopened(1998, 6000), kHead + Repeated("<div/>", 100000),
                                ManyAttributes(500000), kHead + Repeated("<p>x</p>", 100000)};
  for (const std::string& page : kCases) {
    const long growth = ParseGrowthKib(page);
    ASSERT_GE(growth, 0);
    EXPECT_LT(growth, 48 * 1024 + static_cast<long>(page.size() / 1024) * 64)
        << page.substr(kHead.size(), 40) << " (" << page.size() << " bytes)";
  }
}

// Up to the bound, nesting is read, whatever the elements: the renderer's
// walk takes the depth the parser's tree may have.
TEST(HtmlBoundsTest, NestingWithinTheBoundIsRead) {
  const struct {
    std::string open, close;
    int times;
  } kCases[] = {
      {"<div>", "</div>", 1990},         {"<b>", "</b>", 1990},
      {"<blockquote><ul><li>", "", 660}, {"<table><tr><td>", "</td></tr></table>", 1000},
      {"<ol><li><p>", "", 660},          {"<a href=x><sup>", "", 990},
  };
  for (const auto& c : kCases) {
    const Outcome result =
        Parse(kHead + Repeated(c.open, c.times) + "innermost" + Repeated(c.close, c.times));
    EXPECT_EQ(result.outcome, SourceOutcome::kArticle) << c.open << ": " << result.error;
  }
}

}  // namespace
}  // namespace intake
