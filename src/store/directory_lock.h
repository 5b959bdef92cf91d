// The lock every command that changes the collection in a directory holds
// while it does (an flock on the directory itself, so no file is made for
// it). Readers never take it. Acquire waits for another holder, then puts
// right what an interrupted swap left (store/recovery.h) and removes the
// temporary files of interrupted builds that no running build holds
// (store/temporary_sweep.h).
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "platform/file_system.h"

namespace store {

class CollectionLock {
 public:
  // The lock, the recovery's renames and removals and the sweep go through
  // `files`.
  explicit CollectionLock(platform::FileSystem& files = platform::RealFileSystem())
      : files_(&files) {}
  ~CollectionLock();
  CollectionLock(const CollectionLock&) = delete;
  CollectionLock& operator=(const CollectionLock&) = delete;

  // Fails with the system's error, or kDatabaseNeedsRepair when the halves
  // of the collection do not belong together and cannot be put right.
  // `replacing`: for a build, whose swap replaces both halves, so halves
  // that cannot be put right are no failure.
  base::Status Acquire(const std::string& dir, std::string library_path = {},
                       bool replacing = false);
  bool held() const { return lock_ != nullptr; }
  void Release();

 private:
  platform::FileSystem* files_;
  std::unique_ptr<platform::DirectoryLock> lock_;
};

}  // namespace store
