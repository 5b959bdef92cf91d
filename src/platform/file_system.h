// The file writes the program and its tools make, behind one narrow
// interface: a new file written piece by piece (private or shared), a file
// replaced atomically, a private directory, and removal. The real side speaks POSIX; the fake in
// tests/support records every call and can fail any of them, so a full disk
// at write-out or a failed rename is a test, not a special case.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace platform {

// A file being written. Bytes go in with Append; Finish closes it and, for a
// replacement, makes it durable and puts it under its name. A file dropped
// before a successful Finish, or whose Finish failed, is removed with what it
// held, so a failure never leaves a partial file under the name.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Writes all of `bytes` at the end of the file. Fails with the system's
  // error (kDiskFull for ENOSPC, EDQUOT or EFBIG) naming the file's path.
  virtual base::Status Append(std::string_view bytes) = 0;
  // Closes the file, so a write the system deferred still reports its error.
  // A replacement is synced first and then renamed over its name: it is
  // whole on disk before it has the name. Fails with the system's error;
  // kIllegalFunctionCall when called twice (Append after Finish too).
  virtual base::Status Finish() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A new file at `path`, readable and writable by this user only, for
  // files a crash may lose (the private copy a viewer reads): Finish does
  // not sync it, so a long one costs no wait for the disk. Fails
  // with the system's error; with kDeviceIoError when anything, a symbolic
  // link included, already has that name.
  virtual base::Status CreateNew(const std::string& path, std::unique_ptr<NewFile>& file) = 0;
  // A new file at `path` as CreateNew makes one, but with the usual
  // permissions (0666 less the umask), for files the user keeps and hands
  // on (the sources `torvdb export` writes). Fails as CreateNew does.
  virtual base::Status CreateNewShared(const std::string& path, std::unique_ptr<NewFile>& file) = 0;
  // A file that replaces `path` at Finish: written beside it under the
  // temporary name "." + name + ".tmp-" + six random characters and renamed
  // over it, so an old file stays whole until the new one is, and a link
  // planted under the name is replaced, not followed. Created with the usual
  // permissions (0666 less the umask). Fails with the system's error for
  // the temporary file (kPermissionDenied for a directory we cannot write).
  virtual base::Status CreateReplacement(const std::string& path,
                                         std::unique_ptr<NewFile>& file) = 0;
  // A new file for work in progress, at `path_template` with its closing
  // "XXXXXX" replaced by six random characters (`path_template` is set to
  // the name made), with the usual permissions (0666 less the umask). It
  // holds an exclusive flock for as long as the NewFile lives, so another
  // process can tell a file in use from one a killed process left: Finish
  // syncs it and keeps it, name and lock, until the NewFile goes (the
  // caller renames it meanwhile); dropped before Finish, it is removed.
  // Fails with the system's error.
  virtual base::Status CreateTemporary(std::string& path_template,
                                       std::unique_ptr<NewFile>& file) = 0;
  // A fresh directory only this user can enter, under $TMPDIR or /tmp, its
  // name starting with `prefix`; `dir` is set to its path. Fails with the
  // system's error (kFileNotFound for a missing $TMPDIR).
  virtual base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) = 0;
  // Removes a file; one that is already gone is no error. Fails with the
  // system's error.
  virtual base::Status Remove(const std::string& path) = 0;
  // Removes an empty directory; one that is gone or still holds files is no
  // error (what a viewer left beside ours is not ours to remove).
  virtual base::Status RemoveDirectory(const std::string& dir) = 0;
  // Renames `from` over `to` in one step. Fails with the system's error,
  // naming `to`.
  virtual base::Status Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file `existing` the second name `name` (a hard link), as a
  // swap keeps the file it replaces reachable. Fails with the system's
  // error (kDeviceIoError when `name` exists).
  virtual base::Status Link(const std::string& existing, const std::string& name) = 0;
  // Makes the entries of `dir` (a rename, a new file) durable. Fails with
  // the system's error.
  virtual base::Status SyncDirectory(const std::string& dir) = 0;
};

// The real file system, for the life of the program.
FileSystem& RealFileSystem();

}  // namespace platform
