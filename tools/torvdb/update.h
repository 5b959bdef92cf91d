// `torvdb add` and `torvdb remove`: a collection changed in place, each
// command one transaction (store::CollectionUpdater): the old collection
// or the new one, whatever stops it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "command.h"
#include "intake/known_sources.h"
#include "intake/source.h"
#include "source_plan.h"
#include "store/collection.h"

namespace torvdb {

// Removes the articles numbered `numbers` (1 to 6 digits each; one number
// named twice counts once) from the collection in `dir`, all or none, and
// sets `removed` to how many: a number the collection lacks fails with
// kNoCurrentRecord naming it, and then nothing changed; otherwise as
// store::CollectionUpdater.
base::Status RemoveArticles(platform::FileSystem& fs, const std::string& dir,
                            const std::vector<std::string>& numbers, int64_t& removed);

int RunAdd(const Invocation& invocation, const Streams& streams);
int RunRemove(const Invocation& invocation, const Streams& streams);

}  // namespace torvdb
