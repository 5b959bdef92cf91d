// The plan's numbers once every source is read: the unnumbered numbered,
// a number named twice refused, and the text they make measured.
#pragma once

#include <cstdint>
#include <vector>

#include "intake/build_plan.h"
#include "intake/plan_file.h"
#include "intake/source_files.h"

namespace intake {

// An entry's number until its source is numbered.
inline constexpr int32_t kUnnumbered = -1;

// Numbers the sources that named none: the number the collection
// remembers for the source, unless a source of the plan names it; else the
// next above every number in use, remembered or ever given.
void NumberUnnumbered(const SourceFiles& files, const PlanSettings& settings,
                      std::vector<BuildPlan::Entry>& entries, PlanReport& report);

// Sorts the articles by number and refuses (or, under keep_going, leaves
// out) a later source of a number already used. False when the temporary
// file fails.
bool DropDuplicates(const SourceFiles& files, bool keep_going,
                    std::vector<BuildPlan::Entry>& articles, PlanWriter& writer,
                    PlanReport& report);

// The length of the text the articles make; a problem when it would pass
// what a collection can hold.
int64_t CheckTextLength(const SourceFiles& files, const std::vector<BuildPlan::Entry>& articles,
                        PlanWriter& writer, PlanReport& report);

}  // namespace intake
