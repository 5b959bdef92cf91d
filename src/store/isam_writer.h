// The engine's writer a build or an update holds, and the engine a writer
// opens to read: shared by CollectionBuilder, CollectionUpdater and the
// recovery.
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "store/engine.h"
#include "store/isam_library.h"

namespace store {

// Aborted when it goes, unless a commit took the handle (and cleared it).
struct IsamWriterHandle {
  const TorvIsamApi* api = nullptr;
  TorvIsamWriter* handle = nullptr;
  // The named databases of the writer's transaction, where one was made
  // (internal::MakeNamedWriter reads `handle` at each call).
  std::unique_ptr<NamedWriter> named;

  IsamWriterHandle() = default;
  IsamWriterHandle(const IsamWriterHandle&) = delete;
  IsamWriterHandle& operator=(const IsamWriterHandle&) = delete;
  ~IsamWriterHandle() {
    if (handle != nullptr) api->abort(handle);
  }
  base::Status Check(int code) const { return internal::IsamStatus(*api, code); }
  // `named` while the transaction lasts; nullptr once a commit took it.
  NamedWriter* Named() const { return handle == nullptr ? nullptr : named.get(); }
  // Commits the transaction; the handle is gone afterwards, failing or not.
  base::Status Commit() {
    TorvIsamWriter* taken = handle;
    handle = nullptr;
    return Check(api->commit(taken));
  }
};

// An engine from `library_path`, or the usual one for an empty path.
inline std::unique_ptr<Engine> EngineFor(const std::string& library_path) {
  return library_path.empty() ? MakeLoadedEngine() : MakeEngineFromLibrary(library_path);
}

}  // namespace store
