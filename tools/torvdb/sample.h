// `torvdb sample`: a synthetic collection of technical support articles,
// generated straight into the CollectionBuilder (no source files), so that a
// million articles or a text file of a gigabyte is made in seconds. All
// names and text are invented. The same seed and count give the same
// articles, byte for byte.
//
// Among the articles (given at least 10 of them): a one-digit and a
// six-digit number, an empty body, a title of exactly 75 characters, a
// blank version, a body over 32767 bytes, a body with CR LF line ends, a
// body without a final line feed, and a title with two blanks in a row.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "cli.h"

namespace torvdb {

inline constexpr int64_t kMaxSampleArticles = 1000000;  // "0" to "999999"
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

// Parses "1500", "64K", "300M", "1G" (powers of 1024). False for anything
// else or a value above 2 GiB.
bool ParseSize(std::string_view text, int64_t& bytes);

// Generates the sample into the collection in `dir`, created when missing.
base::Status WriteSample(const std::string& dir, int64_t articles, uint64_t seed,
                         int64_t text_size);

int RunSample(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
