// A tiny collection in a temporary directory, built in one call through the
// real CollectionBuilder, for tests that search or read a real collection.
//
//   TempCollection c({{"42", "Printer stops", "Writer", "2.1", "Linux", "body\n"}});
//   c.dir()  // holds torvdb.mdb and torvdb.dat; removed with `c`
//
// Articles are added in the order given; their bodies land back to back in
// that order (START of the first is 1). The test binary needs
// libtorvisam.so beside it (link pelmora_store: it builds the library first).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/collection.h"
#include "store/record.h"

namespace testing_support {

struct FixtureArticle {
  std::string num;  // digits, stored right-justified ("42" -> "    42")
  std::string title;
  std::string product;
  std::string ver;
  std::string os;
  std::string body;
};

// A fresh empty directory under TMPDIR (or /tmp), removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pelmora-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp " << pattern;
    path_ = pattern;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A test may have made directories read-only; give write back first.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Builds `articles` into `dir` as a committed collection; a failure is a
// test failure (and returns false).
inline bool BuildCollection(const std::string& dir, const std::vector<FixtureArticle>& articles) {
  store::CollectionBuilder builder;
  base::Status status = builder.Begin(dir);
  if (!status.ok()) {
    ADD_FAILURE() << "Begin(" << dir << "): " << status;
    return false;
  }
  for (const FixtureArticle& a : articles) {
    status = builder.Add(store::MakeRecord(a.num, a.title, a.product, a.ver, a.os, 0, 0), a.body);
    if (!status.ok()) {
      ADD_FAILURE() << "Add(" << a.num << "): " << status;
      return false;
    }
  }
  status = builder.Commit();
  if (!status.ok()) {
    ADD_FAILURE() << "Commit: " << status;
    return false;
  }
  return true;
}

// A temporary directory holding a collection of `articles`.
class TempCollection {
 public:
  explicit TempCollection(const std::vector<FixtureArticle>& articles) {
    BuildCollection(dir_.path(), articles);
  }
  const std::string& dir() const { return dir_.path(); }
  std::string database_path() const { return dir_.File("torvdb.mdb"); }
  std::string text_path() const { return dir_.File("torvdb.dat"); }

 private:
  TempDir dir_;
};

// Makes `path` (a file or a directory) read-only for everybody, and readable
// (directories: searchable) by everybody.
inline void MakeReadOnly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << path;
    return;
  }
  chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0555 : 0444);
}

// Runs `body` where permission bits hold: as is for an ordinary user, and in
// a child process switched to user `nobody` when the tests run as root
// (root writes through read-only bits). True when `body` returned true.
// The directories on the way must be searchable by that user. The child
// ends with _exit: make temporary directories outside `body`, and report
// what went wrong on stderr (an EXPECT inside it is not seen).
inline bool RunWithPermissionsEnforced(const std::function<bool()>& body) {
  if (geteuid() != 0) return body();
  fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool ok = setgid(65534) == 0 && setuid(65534) == 0 && body();
    _exit(ok ? 0 : 1);
  }
  int wstatus = 0;
  if (waitpid(child, &wstatus, 0) != child) return false;
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

}  // namespace testing_support
