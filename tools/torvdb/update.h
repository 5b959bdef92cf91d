// `torvdb add` and `torvdb remove`: a collection changed in place, each
// command one transaction (store::CollectionUpdater): the old collection
// or the new one, whatever stops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "build.h"
#include "cli.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "store/collection.h"

namespace torvdb {

struct AddCounts {
  int64_t added = 0;     // articles whose number was new
  int64_t replaced = 0;  // articles that took the place of one with their number
  int64_t text_bytes = 0;
};

// Adds `articles` (from PlanBuild with the same `options`, without
// problems) to the collection in `dir`, remembering their sources; an
// article whose number is there already (42 and 042 being the same number)
// replaces it. With `planned_with`, what the collection remembered (and
// the highest number it held) when the articles were numbered: a
// collection that changed since fails with kDeviceIoError. Fails as
// store::CollectionUpdater does; then nothing changed.
base::Status AddArticles(const std::string& dir, const BuildPlan& articles,
                         const intake::SourceOptions& options, AddCounts& counts,
                         const intake::KnownSources* planned_with = nullptr,
                         int32_t planned_highest = -1);

// Begins a change of the collection in `dir` with `updater`, reading what
// it remembers of its sources and its highest number under the lock.
base::Status BeginChange(store::CollectionUpdater& updater, const std::string& dir,
                         intake::KnownSources& known, int32_t& highest_in_use);

// Adds `articles` in the change `updater` has begun (see AddArticles),
// `known` being what the collection remembered at its start.
base::Status AddPlanned(store::CollectionUpdater& updater, const intake::KnownSources& known,
                        const BuildPlan& articles, const intake::SourceOptions& options,
                        AddCounts& counts);

// Removes the articles numbered `numbers` (1 to 6 digits each; one number
// named twice counts once) from the collection in `dir`, all or none, and
// sets `removed` to how many: a number the collection lacks fails with
// kNoCurrentRecord naming it, and then nothing changed; otherwise as
// store::CollectionUpdater.
base::Status RemoveArticles(const std::string& dir, const std::vector<std::string>& numbers,
                            int64_t& removed);

int RunAdd(const Invocation& invocation, const Streams& streams);
int RunRemove(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
