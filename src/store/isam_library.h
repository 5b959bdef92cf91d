// Finding and loading the engine library, shared by the engine and the
// collection builder. Private to the store module (and its tests).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"
#include "isam/torvisam.h"
#include "store/engine.h"

namespace store::internal {

// Loads the engine library and checks that it answers TORVISAM_PRESENCE.
// With an empty `library_path`: libtorvisam.so from the directory of the
// running executable, else by plain name through the library path; the
// outcome of that search is kept for the rest of the run. A given path is
// loaded as it stands. kFeatureUnavailable when the library cannot be
// loaded, lacks the entry point or answers another version.
base::Status LoadIsam(const std::string& library_path, const TorvIsamApi*& api);

// The status for engine result `code`, with the engine's words for it.
base::Status IsamStatus(const TorvIsamApi& api, int code);

// The named databases of the engine's writer that `handle` holds (a
// build's or a change's), through `api`. The handle is read at each call,
// so it may be taken (by a commit) while this lives: calls then fail with
// kIllegalFunctionCall.
std::unique_ptr<NamedWriter> MakeNamedWriter(const TorvIsamApi& api, TorvIsamWriter* const& handle);

}  // namespace store::internal
