#include "build.h"

#include <filesystem>

#include "intake/encoding.h"
#include "source_plan.h"
#include "store/collection.h"
#include "store/record.h"

namespace torvdb {
namespace {

// The article count of the collection a build in `dir` replaces: -1 when
// there is none, -2 when it cannot be read.
int64_t ExistingArticleCount(platform::FileSystem& fs, const std::string& dir) {
  platform::FileInfo info;
  const std::string table = (std::filesystem::path(dir) / store::kDatabaseFile).string();
  if (!fs.Look(table, platform::Follow::kLinks, info).ok() || !info.exists) return -1;
  store::Collection collection;
  if (!store::OpenCollection(dir, collection, fs).ok()) return -2;
  int64_t count = 0;
  const base::Status walked =
      store::WalkIndex(*collection.table, store::kNumIdx, [&](const store::ArticleRecord&) {
        ++count;
        return base::Status::Ok();
      });
  collection.table->Close();
  return walked.ok() ? count : -2;
}

}  // namespace

int RunBuild(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  if (const int planned = PlanSources(invocation, streams, "build", "nothing was written", plan);
      planned != kExitOk) {
    return planned;
  }
  const std::string& dir = plan.dir;
  const BuildPlan& articles = plan.articles;
  const int64_t replaced = ExistingArticleCount(*invocation.files, dir);
  const base::Status written =
      WriteCollection(*invocation.files, dir, articles, plan.options, &plan.known);
  if (!written.ok()) {
    return FailChange(streams, "build", written, dir);
  }
  const int64_t text_length = articles.text_length();
  std::string replaced_text = "new collection";
  if (replaced == -2) replaced_text = "replaced an unreadable collection";
  if (replaced >= 0) {
    replaced_text =
        "replaced " + std::to_string(replaced) + (replaced == 1 ? " article" : " articles");
  }
  streams.out << "built " << intake::Printable(dir) << ": " << articles.size()
              << (articles.size() == 1 ? " article, " : " articles, ") << text_length
              << " bytes of text (" << replaced_text << "), " << plan.warnings
              << (plan.warnings == 1 ? " warning" : " warnings") << PassedOverText(articles)
              << "\n";
  return ReportSkipped(streams, "build", plan, articles.size());
}

}  // namespace torvdb
