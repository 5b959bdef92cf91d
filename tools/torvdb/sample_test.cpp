#include <gtest/gtest.h>

#include <set>

#include "base/article_number.h"
#include "intake/source.h"
#include "sample_generator.h"
#include "support/collection_fixture.h"
#include "tool_test_support.h"

namespace torvdb {
namespace {

using testing_support::TempDir;
using torvdb_testing::ReadBytes;
using torvdb_testing::ReadCollection;
using torvdb_testing::RunTool;

// One `article` is passed to every Next call and copied into the vector, so a field that Next left
// unset would show the previous article's value.
std::vector<SampleArticle> Generate(int64_t count, uint64_t seed, int64_t text_size = 0) {
  SampleGenerator generator(count, seed, text_size);
  std::vector<SampleArticle> articles;
  SampleArticle article;
  while (generator.Next(article)) articles.push_back(article);
  return articles;
}

bool SameArticle(const SampleArticle& a, const SampleArticle& b) {
  return a.number == b.number && a.title == b.title && a.product == b.product &&
         a.version == b.version && a.os == b.os && a.body == b.body;
}

TEST(SampleTest, ArticlesFitTheirFieldsAndNumbersRise) {
  for (const int64_t count : {1, 2, 10, 3000}) {
    SCOPED_TRACE(count);
    const auto articles = Generate(count, 7);
    ASSERT_EQ(static_cast<int64_t>(articles.size()), count);
    int64_t previous = -1;
    for (const SampleArticle& a : articles) {
      ASSERT_TRUE(base::IsArticleNumber(a.number)) << a.number;
      EXPECT_GT(std::stoll(a.number), previous);
      previous = std::stoll(a.number);
      EXPECT_LE(a.title.size(), intake::kTitleWidth) << a.title;
      EXPECT_FALSE(a.title.empty());
      EXPECT_LE(a.product.size(), intake::kProductWidth);
      EXPECT_LE(a.version.size(), intake::kVersionWidth);
      EXPECT_LE(a.os.size(), intake::kOsWidth);
    }
    EXPECT_EQ(articles.front().number.size(), 1u);
    if (count > 1) {
      EXPECT_EQ(articles.back().number.size(), 6u);
    }
  }
}

TEST(SampleTest, TheUnusualArticlesAreThere) {
  const auto articles = Generate(3000, 1);
  int empty = 0, full_title = 0, blank_version = 0, long_body = 0, crlf = 0, no_final_lf = 0,
      double_blank = 0, high_bytes = 0, several_kb = 0;
  std::set<std::string> products, systems, titles;
  for (const SampleArticle& a : articles) {
    empty += a.body.empty();
    full_title += a.title.size() == intake::kTitleWidth && a.title.back() != ' ';
    blank_version += a.version.empty();
    long_body += a.body.size() > 32767;
    several_kb += a.body.size() >= 3000;
    crlf += a.body.find("\r\n") != std::string::npos;
    no_final_lf += !a.body.empty() && a.body.back() != '\n';
    double_blank += a.title.find("  ") != std::string::npos;
    high_bytes += std::any_of(a.title.begin(), a.title.end(),
                              [](char c) { return static_cast<unsigned char>(c) >= 128; });
    products.insert(a.product);
    systems.insert(a.os);
    titles.insert(a.title);
  }
  EXPECT_EQ(empty, 1);
  EXPECT_GE(full_title, 1);
  EXPECT_EQ(blank_version, 1);
  EXPECT_GE(long_body, 1);
  EXPECT_GE(several_kb, 30);
  EXPECT_EQ(crlf, 1);
  EXPECT_EQ(no_final_lf, 1);
  EXPECT_EQ(double_blank, 1);
  EXPECT_EQ(high_bytes, 1);
  EXPECT_GE(products.size(), 20u);
  EXPECT_GE(systems.size(), 8u);
  EXPECT_GE(titles.size(), 1000u);
}

TEST(SampleTest, TheSeedDecides) {
  const auto a = Generate(500, 3);
  const auto b = Generate(500, 3);
  const auto c = Generate(500, 4);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(SameArticle(a[i], b[i])) << i;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ += !SameArticle(a[i], c[i]);
  // Up to 99 of the 500 positions may still hold equal articles.
  EXPECT_GT(differ, 400u);
}

TEST(SampleTest, TextSizeScalesTheBodies) {
  const int64_t target = 4 << 20;
  int64_t total = 0;
  for (const SampleArticle& a : Generate(1000, 1, target))
    total += static_cast<int64_t>(a.body.size());
  // Multiplying first keeps the integer arithmetic exact enough: 4194304 * 8 / 10 is 3355443, and
  // the upper bound is 5033164.
  EXPECT_GT(total, target * 8 / 10);
  EXPECT_LT(total, target * 12 / 10);
}

// Through the real program: same seed, same collection, and it checks clean.
TEST(SampleTest, SameSeedGivesAByteIdenticalCollection) {
  TempDir root;
  const std::string first = root.File("first");
  const std::string second = root.File("second");
  for (const std::string& dir : {first, second}) {
    const auto run = RunTool({"sample", "--articles", "2000", "--seed", "11", "-C", dir});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(ReadBytes(first + "/torvdb.dat"), ReadBytes(second + "/torvdb.dat"));
  EXPECT_TRUE(ReadBytes(first + "/torvdb.mdb") == ReadBytes(second + "/torvdb.mdb"));
  const auto a = ReadCollection(first);
  const auto b = ReadCollection(second);
  ASSERT_EQ(a.size(), 2000u);
  ASSERT_EQ(b.size(), 2000u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].record, b[i].record);
    EXPECT_EQ(a[i].body, b[i].body);
  }
  // What the generator made is what the collection holds.
  const auto generated = Generate(2000, 11);
  std::size_t found = 0;
  for (const auto& stored : a) {
    for (const SampleArticle& g : generated) {
      if (store::NumKey(g.number) != store::Text(stored.record.NUM)) continue;
      ++found;
      EXPECT_EQ(stored.record, store::MakeRecord(g.number, g.title, g.product, g.version, g.os,
                                                 stored.record.START, stored.record.LENGTH));
      EXPECT_EQ(stored.body, g.body);
    }
  }
  EXPECT_EQ(found, 2000u);
  const auto checked = RunTool({"check", first});
  EXPECT_EQ(checked.status, 0) << checked.err;
}

}  // namespace
}  // namespace torvdb
