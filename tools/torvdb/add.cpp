// `torvdb add` (update.h), apart from remove: it reads sources, so it lives
// in the module the program loads for those commands (source_module.h).
#include "update.h"

#include "intake/encoding.h"

namespace torvdb {

int RunAdd(const Invocation& invocation, const Streams& streams) {
  SourcePlan plan;
  if (const int planned = PlanSources(invocation, streams, "add", "nothing was changed", plan);
      planned != kExitOk) {
    return planned;
  }
  const std::string& dir = plan.dir;
  AddCounts counts;
  const base::Status status = AddArticles(*invocation.files, dir, plan.articles, plan.options,
                                          counts, &plan.known, plan.highest_in_use);
  if (!status.ok()) {
    return FailChange(streams, "add", status, dir);
  }
  streams.out << "added to " << intake::Printable(dir) << ": " << counts.added
              << (counts.added == 1 ? " new article, " : " new articles, ") << counts.replaced
              << " replaced, " << counts.text_bytes << " bytes of text\n";
  return ReportSkipped(streams, "add", plan,
                       static_cast<std::size_t>(counts.added + counts.replaced));
}

}  // namespace torvdb
