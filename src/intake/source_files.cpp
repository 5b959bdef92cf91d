#include "intake/source_files.h"

#include <cstdint>
#include <utility>

namespace intake {

std::string SourceFiles::Path(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].dir + names_.substr(begin, name_end_[i] - begin);
}

std::string_view SourceFiles::Name(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return std::string_view(names_).substr(begin, name_end_[i] - begin);
}

void SourceFiles::KeyInto(std::size_t i, std::string& key) const {
  key = folders_[folder_of_[i]].key;
  key += Name(i);
}

std::string SourceFiles::Key(std::size_t i) const {
  const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
  return folders_[folder_of_[i]].key + names_.substr(begin, name_end_[i] - begin);
}

const FolderDefaults& SourceFiles::Defaults(std::size_t i) const {
  return defaults_[folders_[folder_of_[i]].defaults];
}

bool SourceFiles::Stat(std::size_t i, int64_t& size, int64_t& mtime_ns) const {
  if ((flags_[i] & kStatFlag) == 0) return false;
  size = sizes_[i];
  mtime_ns = mtimes_[i];
  return true;
}

bool SourceFiles::Covers(std::string_view key) const {
  for (const std::string& covered : covered_) {
    if (covered.ends_with('/') ? key.starts_with(covered) : key == covered) return true;
  }
  return false;
}

void SourceFiles::AddFolder(std::string dir, std::string key, FolderDefaults defaults) {
  // Folders below one another mostly share their defaults: keep one copy.
  if (defaults_.empty() || !(defaults_.back() == defaults))
    defaults_.push_back(std::move(defaults));
  folders_.push_back({std::move(dir), std::move(key), static_cast<uint32_t>(defaults_.size() - 1)});
}

void SourceFiles::Add(std::string_view name, int64_t size, int64_t mtime_ns, bool unknown_kind) {
  folder_of_.push_back(static_cast<uint32_t>(folders_.size() - 1));
  names_ += name;
  name_end_.push_back(names_.size());
  sizes_.push_back(size);
  mtimes_.push_back(mtime_ns);
  flags_.push_back(
      static_cast<uint8_t>((unknown_kind ? kUnknownFlag : 0) | (size >= 0 ? kStatFlag : 0)));
}

SourceFiles SourceFiles::Subset(const std::vector<std::size_t>& indexes) const {
  SourceFiles subset;
  subset.covered_ = covered_;
  subset.passed_over_ = passed_over_;
  subset.notices_ = notices_;
  subset.new_roots_ = new_roots_;
  subset.warnings_setting_ = warnings_setting_;
  uint32_t last_folder = UINT32_MAX;
  for (const std::size_t i : indexes) {
    if (folder_of_[i] != last_folder) {
      last_folder = folder_of_[i];
      const Folder& folder = folders_[last_folder];
      subset.AddFolder(folder.dir, folder.key, defaults_[folder.defaults]);
    }
    const uint64_t begin = i == 0 ? 0 : name_end_[i - 1];
    subset.Add(std::string_view(names_).substr(begin, name_end_[i] - begin), sizes_[i], mtimes_[i],
               (flags_[i] & kUnknownFlag) != 0);
    if ((flags_[i] & kStatFlag) == 0) subset.flags_.back() &= ~kStatFlag;
  }
  return subset;
}

}  // namespace intake
