#include "intake/source_roots.h"

#include <filesystem>
#include <system_error>

namespace intake {
namespace {

namespace fs = std::filesystem;

std::string LastName(std::string_view real) {
  const std::size_t slash = real.rfind('/');
  return std::string(slash == std::string_view::npos ? real : real.substr(slash + 1));
}

std::string ParentOf(std::string_view real) {
  const std::size_t slash = real.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(real.substr(0, slash));
}

template <typename Map>
bool HoldsPrefix(const Map& map, std::string_view prefix) {
  const auto it = map.lower_bound(prefix);
  return it != map.end() && std::string_view(it->first).starts_with(prefix);
}

}  // namespace

bool Below(std::string_view real, std::string_view root, std::string& rest) {
  if (real == root) {
    rest.clear();
    return true;
  }
  const std::string_view base = root == "/" ? std::string_view() : root;
  if (real.size() > base.size() + 1 && real.starts_with(base) && real[base.size()] == '/') {
    rest = std::string(real.substr(base.size() + 1));
    return true;
  }
  return false;
}

std::string Roots::KeyFor(const std::string& real, SourceFiles& files) {
  std::string rest;
  for (const auto& [key, root] : by_key_) {
    if (Below(real, root, rest)) return rest.empty() ? key : key + rest + "/";
  }
  if (known_ != nullptr && known_->roots.empty() &&
      (!known_->by_path.empty() || !known_->set_aside.empty())) {
    // A collection that remembers no folders named its sources by the
    // folder named on the command line: the folder (or one above it)
    // whose name leads names it holds is that folder.
    for (std::string above = real; above != "/"; above = ParentOf(above)) {
      std::string below;
      Below(real, above, below);
      const std::string key = LastName(above) + "/";
      const std::string prefix = below.empty() ? key : key + below + "/";
      if (HoldsPrefix(known_->by_path, prefix) || HoldsPrefix(known_->set_aside, prefix)) {
        Add(key, above, files);
        return prefix;
      }
    }
  }
  std::string key = real == "/" ? std::string() : LastName(real) + "/";
  // Another folder of the same name is another root: its names stay apart.
  for (int n = 2; !key.empty() && by_key_.contains(key); ++n) {
    key = LastName(real) + "~" + std::to_string(n) + "/";
  }
  if (!key.empty()) Add(key, real, files);
  return key;
}

std::string RealOf(platform::FileSystem& fs, const std::string& path) {
  std::string real;
  if (fs.RealPath(path, real).ok()) return real;
  std::error_code error;
  real = fs::absolute(path, error).lexically_normal().string();
  while (real.size() > 1 && real.ends_with('/')) real.pop_back();
  return real;
}

}  // namespace intake
