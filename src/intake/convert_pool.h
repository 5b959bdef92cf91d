// The sources of a plan read and parsed ahead of its one writer, on
// worker threads when there are several, and handed to it in list order.
#pragma once

#include <vector>

#include "intake/build_plan.h"
#include "intake/plan_file.h"
#include "intake/source.h"
#include "platform/file_system.h"

namespace intake {

// Reads and parses every source (on `settings.threads` threads), keeping
// each parsed one's slot (and, within `kept_bytes`, its body) in the
// temporary file, in list order. False when that file fails.
bool ReadSources(platform::FileSystem& fs, BuildPlan& plan, const SourceOptions& options,
                 const PlanSettings& settings, std::vector<BuildPlan::Entry>& entries,
                 std::vector<SetAsideFile>& set_aside_files, PlanWriter& writer,
                 PlanReport& report);

}  // namespace intake
