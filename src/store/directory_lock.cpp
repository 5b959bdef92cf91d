/*
 * Holds at most one directory lock and, with it held, runs recovery before sweeping temporary
 * files.
 */
#include "store/directory_lock.h"

#include "store/collection_paths.h"
#include "store/recovery.h"
#include "store/temporary_sweep.h"

namespace store {

CollectionLock::~CollectionLock() { Release(); }

base::Status CollectionLock::Acquire(const std::string& dir, std::string library_path,
                                     bool replacing) {
  // Otherwise acquiring the same directory again would wait for this object's own lock.
  Release();
  const std::string where = Shown(dir);
  RETURN_IF_ERROR(files_->LockDirectory(where, lock_));
  const base::Status status = RecoverInterruptedChange(where, library_path, *files_);
  // A replacing caller goes on, lock held, though recovery failed.
  if (!status.ok() && !replacing) {
    Release();
    return status;
  }
  RemoveAbandonedTemporaryFiles(where, *files_);
  return base::Status::Ok();
}

void CollectionLock::Release() { lock_.reset(); }

}  // namespace store
