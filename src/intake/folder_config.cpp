#include "intake/folder_config.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>

#include "intake/encoding.h"

namespace intake {
namespace {

// Far more than any list of defaults needs; keeps a stray large file named
// torvdb.yaml from costing memory.
constexpr int64_t kMaxConfigSize = 64 * 1024;

std::optional<std::string>* Slot(FolderDefaults& folder, const std::string& key) {
  if (key == "product") return &folder.defaults.product;
  if (key == "version") return &folder.defaults.version;
  if (key == "os") return &folder.defaults.os;
  if (key == "title-strip") return &folder.title_strip;
  return nullptr;
}

}  // namespace

void ReadFolderConfig(platform::FileSystem& fs, const std::string& dir, FolderDefaults& folder,
                      std::vector<SourceProblem>& errors) {
  const std::string name = (std::filesystem::path(dir) / kFolderConfigName).string();
  platform::FileInfo info;
  if (!fs.Look(name, platform::Follow::kLinks, info).ok() || !info.regular) return;
  if (info.size > kMaxConfigSize) {
    errors.push_back({name, 0, "larger than " + std::to_string(kMaxConfigSize) + " bytes"});
    return;
  }
  std::unique_ptr<platform::File> file;
  int64_t size = 0;
  std::string text;
  base::Status read_status = fs.Open(name, platform::OpenMode::kRead, file);
  if (read_status.ok()) read_status = file->Size(size);
  if (read_status.ok() && size > kMaxConfigSize) {
    errors.push_back({name, 0, "larger than " + std::to_string(kMaxConfigSize) + " bytes"});
    return;
  }
  if (read_status.ok()) {
    text.resize(static_cast<std::size_t>(size));
    read_status = platform::ReadExactly(*file, 0, text, name);
  }
  if (!read_status.ok()) {
    errors.push_back({name, 0, "cannot read the file"});
    return;
  }
  FolderDefaults read = folder;
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsNull() && !root.IsMap()) {
      errors.push_back({name, 1, "not a mapping of keys to values"});
      return;
    }
    for (const auto& entry : root) {
      const int line = entry.first.Mark().line + 1;
      const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      std::optional<std::string>* slot = Slot(read, key);
      if (slot == nullptr) {
        errors.push_back({name, line,
                          "unknown key \"" + Printable(key) +
                              "\" (product, version, os and title-strip are known)"});
        return;
      }
      if (!entry.second.IsScalar() && !entry.second.IsNull()) {
        errors.push_back({name, line, "the value of " + key + " is not text"});
        return;
      }
      *slot = entry.second.IsScalar() ? entry.second.Scalar() : std::string();
    }
  } catch (const YAML::Exception& e) {
    errors.push_back(
        {name, e.mark.line >= 0 ? e.mark.line + 1 : 0, "no valid YAML: " + Printable(e.msg)});
    return;
  }
  folder = std::move(read);
}

SourceOptions OptionsForFolder(const SourceOptions& options, const FolderDefaults& folder) {
  SourceOptions result = options;
  if (folder.defaults.product) result.defaults.product = folder.defaults.product;
  if (folder.defaults.version) result.defaults.version = folder.defaults.version;
  if (folder.defaults.os) result.defaults.os = folder.defaults.os;
  if (folder.title_strip) result.title_strip = *folder.title_strip;
  return result;
}

}  // namespace intake
