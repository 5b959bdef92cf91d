#include "intake/build_plan.h"

#include <utility>

#include "intake/convert_pool.h"
#include "intake/plan_file.h"
#include "intake/plan_numbers.h"

namespace intake {

BuildPlan::BuildPlan(BuildPlan&& other) noexcept { *this = std::move(other); }

BuildPlan& BuildPlan::operator=(BuildPlan&& other) noexcept {
  std::swap(fs_, other.fs_);
  std::swap(files_, other.files_);
  std::swap(articles_, other.articles_);
  std::swap(set_aside_, other.set_aside_);
  std::swap(text_length_, other.text_length_);
  std::swap(slots_, other.slots_);
  std::swap(block_, other.block_);
  std::swap(block_at_, other.block_at_);
  std::swap(slots_map_, other.slots_map_);
  std::swap(threads_, other.threads_);
  return *this;
}

BuildPlan::~BuildPlan() = default;

BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    const PlanSettings& settings, PlanReport& report) {
  BuildPlan plan;
  plan.fs_ = &fs;
  plan.files_ = std::move(files);
  PlanWriter writer(plan, report);
  if (!writer.Open(settings.temp_dir)) return plan;
  std::vector<BuildPlan::Entry>& articles = plan.articles_;
  if (!ReadSources(fs, plan, options, settings, articles, plan.set_aside_, writer, report)) {
    return plan;
  }
  NumberUnnumbered(plan.files_, settings, articles, report);
  if (!DropDuplicates(plan.files_, settings.keep_going, articles, writer, report)) return plan;
  plan.text_length_ = CheckTextLength(plan.files_, articles, writer, report);
  // Finished: several threads may read the articles from its map. A file
  // that cannot be mapped is read one block at a time, on one thread.
  if (settings.threads > 1 && report.errors.empty() && plan.slots_->Map(plan.slots_map_).ok()) {
    plan.threads_ = settings.threads;
  } else {
    plan.slots_map_ = {};
  }
  return plan;
}

BuildPlan PlanBuild(platform::FileSystem& fs, SourceFiles files, const SourceOptions& options,
                    std::vector<SourceProblem>& errors, std::vector<SourceProblem>& warnings,
                    const std::string& temp_dir, int64_t kept_bytes) {
  PlanSettings settings;
  settings.temp_dir = temp_dir;
  settings.kept_bytes = kept_bytes;
  PlanReport report;
  report.errors = std::move(errors);
  report.warnings = std::move(warnings);
  BuildPlan plan = PlanBuild(fs, std::move(files), options, settings, report);
  errors = std::move(report.errors);
  warnings = std::move(report.warnings);
  return plan;
}

}  // namespace intake
