// The articles of `torvdb sample`: technical support articles made up from
// word lists, the same seed and count giving the same articles, byte for
// byte. All names and text are invented.
//
// Among the articles (given at least 10 of them): a one-digit and a
// six-digit number, an empty body, a title of exactly 75 characters, a
// blank version, a body over 32767 bytes, a body with CR LF line ends, a
// body without a final line feed, and a title with two blanks in a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/article_number.h"

namespace torvdb {

inline constexpr int64_t kMaxSampleArticles = base::kNumberCount;  // "0" to "999999"
inline constexpr int64_t kDefaultSampleArticles = 3000;

struct SampleArticle {
  std::string number;  // digits, ascending from one article to the next
  std::string title;
  std::string product;
  std::string version;
  std::string os;
  std::string body;
};

class SampleGenerator {
 public:
  // `articles` from 1 to kMaxSampleArticles. `text_size` above 0 scales the
  // body lengths so the text file comes out near that many bytes; 0 keeps
  // the natural mix (about 1.2 KB a body).
  SampleGenerator(int64_t articles, uint64_t seed, int64_t text_size = 0);

  // Fills `article` with the next article; false after the last one.
  bool Next(SampleArticle& article);

  int64_t produced() const { return index_; }

 private:
  uint64_t NextRandom();
  uint64_t Below(uint64_t bound);  // 0 .. bound-1
  template <std::size_t N>
  std::string_view Pick(const std::string_view (&words)[N]) {
    return words[Below(N)];
  }
  std::string NextNumber();
  void MakeTitle(SampleArticle& article);
  // `pattern` with each {slot} filled by TitleWord, left to right.
  std::string ExpandTitle(std::string_view pattern, const SampleArticle& article);
  // The next word for a slot: a pick from its list, or the article's own.
  std::string TitleWord(std::string_view slot, const SampleArticle& article);
  void MakeBody(SampleArticle& article, int64_t target);
  int64_t BodyTarget();
  void Sentence(std::string& out, std::string_view product);

  int64_t articles_;
  uint64_t state_;
  double scale_;
  int64_t index_ = 0;
  int64_t last_number_ = -1;
};

}  // namespace torvdb
