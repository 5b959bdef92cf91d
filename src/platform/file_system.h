// Every file touch of the program and its tools, behind one interface: new
// files written piece by piece, files read and written by position, unnamed
// temporary files, the directory lock, renames, links, removals, directory
// syncs and looks at a name. Only the engine's own table files are the
// engine's. The real side speaks POSIX and holds the one read loop, the one
// write loop, the one check for free space before a file grows, and the one
// mapping of a failed write to an error; the fake in tests/support records every call in order and
// can fail any of them, so a full disk, a failed rename or a missing sync is a test, not a special
// case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace platform {

class File;

// A file being written at its end. Bytes go in with Append; Sync makes what
// was appended durable; Finish closes it (for a replacement: makes it
// durable and puts it under its name). A file dropped before a successful
// Finish, or whose Finish failed, is removed with what it held, so a failure
// never leaves a partial file under the name.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Writes all of `bytes` at the end of the file, after checking that the
  // file system has room for them. Fails with kDiskFull (no room, ENOSPC,
  // EDQUOT, EFBIG, or an I/O error on a file system with no room left) or
  // the system's error, naming the file's path; nothing is written when
  // there was no room.
  virtual base::Status Append(std::string_view bytes) = 0;
  // Writes all of `bytes` at `offset`, for a file whose ranges are written
  // by several threads at once (each byte by one of them), after checking
  // for room as Append does. Fails as Append does; kFeatureUnavailable where
  // the file takes bytes only at its end.
  virtual base::Status WriteAt(int64_t offset, std::string_view bytes) {
    (void)offset;
    (void)bytes;
    return base::Status(base::kFeatureUnavailable, "a file written only at its end");
  }
  // Sets the file's length to `length` ahead of writes by position that
  // fill it (the bytes not written yet read as zeros), after checking for
  // room as Append does: the writes within it need no growth, and each
  // thread readies the file's pages of its own range before it takes the
  // file's lock to write. Fails as Append does; kFeatureUnavailable where
  // the file takes bytes only at its end.
  virtual base::Status Extend(int64_t length) {
    (void)length;
    return base::Status(base::kFeatureUnavailable, "a file written only at its end");
  }
  // Appends `length` bytes of `source` from `offset` as Append appends
  // bytes (the same room check, the same failures; kDeviceIoError where
  // `source` ends first): copied inside the kernel where both are files of
  // the system that allow it, else read into memory and appended.
  virtual base::Status AppendFrom(File& source, int64_t offset, int64_t length);
  // Makes what was appended durable. Fails as Append does.
  virtual base::Status Sync() = 0;
  // Closes the file, so a write the system deferred still reports its
  // error. Fails with the system's error; kIllegalFunctionCall when called
  // twice (Append and Sync after Finish too).
  virtual base::Status Finish() = 0;
};

// An existing file (or an unnamed one), read and written by position. Its
// bytes may be mapped; the map lives as long as the File.
class File {
 public:
  virtual ~File() = default;
  // Reads up to out.size() bytes at `offset` into `out`; `got` says how
  // many, fewer only where the file ends. Fails with the system's error.
  virtual base::Status ReadAt(int64_t offset, std::span<char> out, std::size_t& got) = 0;
  // Writes all of `bytes` at `offset`. Where that grows the file, the file
  // system must have room first. Fails as NewFile::Append does.
  virtual base::Status WriteAt(int64_t offset, std::string_view bytes) = 0;
  // Makes every write durable. Fails as WriteAt does.
  virtual base::Status Sync() = 0;
  virtual base::Status Size(int64_t& size) = 0;
  // Cuts the file to `size` bytes (what a failed change appended goes).
  virtual base::Status Truncate(int64_t size) = 0;
  // The whole file, read-only, as it was when first mapped; empty for an
  // empty file. Valid until the File goes.
  virtual base::Status Map(std::string_view& bytes) = 0;
};

// Held while alive; dropping it releases the lock.
class DirectoryLock {
 public:
  virtual ~DirectoryLock() = default;
};

enum class OpenMode {
  kRead,       // read-only
  kReadWrite,  // read and write an existing file
  kCreate,     // read and write; an empty file (0644 less the umask) when missing
};

// Whether a look at a name follows a symbolic link it finds there.
enum class Follow { kLinks, kNoLinks };

struct FileInfo;

// A directory held open, so that the files in it open by name against it:
// a folder of many sources costs no walk of its path per file, and each
// file one look, at the file opened.
class Directory {
 public:
  virtual ~Directory() = default;
  // Opens the file `name` in the directory for reading as FileSystem::Open
  // does (a link followed; anything but a regular file refused), with what
  // a look at the file opened finds in `info` (its size and time as they
  // were before anything was read). Fails as Open does, naming the path.
  virtual base::Status OpenFile(std::string_view name, std::unique_ptr<File>& file,
                                FileInfo& info) = 0;
};

// What a look at a name found; `exists` false (and the rest zero) for none.
struct FileInfo {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

// What a directory entry is, as the listing tells it: no link is followed.
enum class EntryKind { kFile, kDirectory, kLink, kOther };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // A new file at `path`, readable and writable by this user only, for
  // files a crash may lose (the private copy a viewer reads). Fails with the
  // system's error; with kDeviceIoError when anything, a symbolic link
  // included, already has that name.
  virtual base::Status CreateNew(const std::string& path, std::unique_ptr<NewFile>& file) = 0;
  // A new file at `path` as CreateNew makes one, but with the usual
  // permissions (0666 less the umask), for files the user keeps and hands
  // on (the sources `torvdb export` writes). Fails as CreateNew does.
  virtual base::Status CreateNewShared(const std::string& path, std::unique_ptr<NewFile>& file) = 0;
  // A new file for work in progress, at `path_template` with its closing
  // "XXXXXX" replaced by six random characters (`path_template` is set to
  // the name made), with the usual permissions (0666 less the umask). It
  // holds an exclusive flock for as long as the NewFile lives, so another
  // process can tell a file in use from one a killed process left: Finish
  // closes it for writing and keeps it, name and lock, until the NewFile
  // goes (the caller renames it meanwhile); dropped before Finish, it is
  // removed. Fails with the system's error.
  virtual base::Status CreateTemporary(std::string& path_template,
                                       std::unique_ptr<NewFile>& file) = 0;
  // A file with no name in `dir`, read and written by position, gone when
  // the File goes (where the file system has no unnamed files, a hidden one
  // removed at once). Fails with the system's error.
  virtual base::Status CreateUnnamed(const std::string& dir, std::unique_ptr<File>& file) = 0;
  // Opens the existing regular file `path` (see OpenMode). Fails with the
  // system's error, kBadFileName for anything but a regular file (a FIFO is
  // refused, never waited on).
  virtual base::Status Open(const std::string& path, OpenMode mode,
                            std::unique_ptr<File>& file) = 0;
  // A fresh directory only this user can enter, under TemporaryDirectory()
  // (temporary_directory.h: $TMPDIR or /tmp, read at start-up), its
  // name starting with `prefix`; `dir` is set to its path. Fails with the
  // system's error (kFileNotFound for a missing temporary directory).
  virtual base::Status MakePrivateDirectory(std::string_view prefix, std::string& dir) = 0;
  // Removes a file; one that is already gone is no error. Fails with the
  // system's error.
  virtual base::Status Remove(const std::string& path) = 0;
  // Removes the regular file `path` when no process holds an flock on it
  // and the name is still the file locked; `removed` says whether it went.
  virtual base::Status RemoveIfUnlocked(const std::string& path, bool& removed) = 0;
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
  // Waits for, then holds, an exclusive flock on the directory `dir` itself
  // (so no file is made for it). Fails with the system's error.
  virtual base::Status LockDirectory(const std::string& dir,
                                     std::unique_ptr<DirectoryLock>& lock) = 0;
  // The names in `dir`, "." and ".." left out. Fails with the system's error.
  virtual base::Status List(const std::string& dir, std::vector<std::string>& names) = 0;
  // Each entry of `dir` ("." and ".." left out) with its kind, handed to
  // `visit` in the order the directory gives them, so a directory of a
  // million names costs no list of them. Fails with the system's error.
  virtual base::Status ListEntries(
      const std::string& dir,
      const std::function<void(std::string_view name, EntryKind kind)>& visit) = 0;
  // Each entry of `dir` as ListEntries gives it, with what a look at it
  // finds (a link not followed), in the order the directory gives them.
  // The real side looks with fstatat against the directory's own
  // descriptor, as find does, so a folder of many files costs no walk of
  // its path per name; an entry gone between the listing and its look is
  // left out. Fails with the system's error.
  virtual base::Status ListEntriesWithInfo(
      const std::string& dir,
      const std::function<void(std::string_view name, EntryKind kind, const FileInfo& info)>&
          visit);
  // The directory whose paths begin with `prefix` (a path ending in a
  // separator, or "" for the current directory), held open for the files in
  // it. The real side opens it once and opens each file with openat and
  // one fstat; the plain form here (what the fake has) names each file by
  // its path: a Look, then an Open. Fails with the system's error.
  virtual base::Status OpenDirectory(const std::string& prefix,
                                     std::unique_ptr<Directory>& directory);
  // The absolute path of `path` with every symbolic link on the way
  // resolved, as realpath(3) gives it. Fails with the system's error (the
  // path must exist).
  virtual base::Status RealPath(const std::string& path, std::string& real);
  // Makes the directory `dir` and those missing above it; one that exists
  // is no error. Fails with the system's error, naming the directory.
  virtual base::Status MakeDirectories(const std::string& dir) = 0;
  // What is at `path`; a missing name (or a missing directory on the way)
  // is no error. Fails with the system's error.
  virtual base::Status Look(const std::string& path, Follow follow, FileInfo& info) = 0;

  // A file that replaces `path` at Finish: written beside it under the
  // temporary name "." + name + ".tmp-" + six random characters, synced,
  // renamed over it and its directory synced, so an old file stays whole
  // until the new one is, and a link planted under the name is replaced,
  // not followed. Created with the usual permissions (0666 less the umask).
  // Fails with the system's error for the temporary file (kPermissionDenied
  // for a directory we cannot write).
  base::Status CreateReplacement(const std::string& path, std::unique_ptr<NewFile>& file);
};

// The real file system, for the life of the program.
FileSystem& RealFileSystem();

// Reads exactly out.size() bytes at `offset` of `file`; kDeviceIoError
// naming `shown` when the file ends first.
base::Status ReadExactly(File& file, int64_t offset, std::span<char> out, std::string_view shown);

}  // namespace platform
