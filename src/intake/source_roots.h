// The folders whose names lead the names of the sources below them (the
// roots), told apart by their real paths.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "intake/known_sources.h"
#include "intake/source_files.h"
#include "platform/file_system.h"

namespace intake {

// `real` below (or at) `root`: the rest, "" for the root itself; false when
// it is not below it.
bool Below(std::string_view real, std::string_view root, std::string& rest);

// The folders (real paths) whose sources' names begin with a prefix:
// those the collection remembers and those this command line adds.
class Roots {
 public:
  explicit Roots(const KnownSources* known) : known_(known) {
    if (known_ == nullptr) return;
    for (const auto& [key, real] : known_->roots) Put(key, real);
  }

  // The prefix of the names of the sources in the folder `real`.
  std::string KeyFor(const std::string& real, SourceFiles& files);

  // The prefix of a root whose real path is `real`, or nullptr.
  const std::string* RootAt(const std::string& real) const {
    const auto it = by_real_.find(real);
    return it == by_real_.end() ? nullptr : &it->second;
  }

 private:
  void Put(const std::string& key, const std::string& real) {
    by_key_[key] = real;
    by_real_[real] = key;
  }
  void Add(const std::string& key, const std::string& real, SourceFiles& files) {
    Put(key, real);
    files.AddRoot(key, real);
  }

  const KnownSources* known_;
  std::map<std::string, std::string> by_key_;
  std::unordered_map<std::string, std::string> by_real_;
};

// The real path of `path`, or failing that its absolute form.
std::string RealOf(platform::FileSystem& fs, const std::string& path);

}  // namespace intake
