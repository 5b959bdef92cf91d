#include "sample.h"

#include <charconv>

#include "interrupt.h"
#include "progress.h"
#include "sample_generator.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {

base::Status WriteSample(platform::FileSystem& fs, const std::string& dir, int64_t articles,
                         uint64_t seed, int64_t text_size) {
  RETURN_IF_ERROR(fs.MakeDirectories(dir));
  store::CollectionBuilder builder({}, fs);
  const InterruptGuard guard(builder);
  RETURN_IF_ERROR(builder.Begin(dir));
  SampleGenerator generator(articles, seed, text_size);
  SampleArticle article;
  Progress progress("generating");
  while (generator.Next(article)) {
    RETURN_IF_ERROR(builder.Add(store::MakeRecord(article.number, article.title, article.product,
                                                  article.version, article.os, 0, 0),
                                article.body));
    progress.Update(generator.produced(), articles);
  }
  return builder.Commit();
}

int RunSample(const Invocation& invocation, const Streams& streams) {
  const std::string& dir = invocation.collection;
  int64_t articles = kDefaultSampleArticles;
  if (invocation.values.contains("articles")) {
    const std::string text = invocation.Value("articles");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), articles);
    if (error != std::errc() || end != text.data() + text.size() || articles < 1 ||
        articles > kMaxSampleArticles) {
      return UsageError(streams, "sample",
                        "--articles wants a number from 1 to 1000000, not \"" + text + "\"");
    }
  }
  uint64_t seed = 1;
  if (invocation.values.contains("seed")) {
    const std::string text = invocation.Value("seed");
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (error != std::errc() || end != text.data() + text.size()) {
      return UsageError(streams, "sample", "--seed wants a whole number, not \"" + text + "\"");
    }
  }
  int64_t text_size = 0;
  if (invocation.values.contains("text-size") &&
      !ParseSize(invocation.Value("text-size"), text_size)) {
    return UsageError(streams, "sample",
                      "--text-size wants a size such as 500M or 1G (at most 2G), not \"" +
                          invocation.Value("text-size") + "\"");
  }
  const base::Status written = WriteSample(*invocation.files, dir, articles, seed, text_size);
  if (!written.ok()) {
    return FailChange(streams, "sample", written, dir);
  }
  streams.out << "sample in " << dir << ": " << articles
              << (articles == 1 ? " article" : " articles") << ", seed " << seed << "\n";
  return kExitOk;
}

}  // namespace torvdb
