#include "intake/folder_config.h"

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <memory>

#include "intake/encoding.h"
#include "intake/source.h"

namespace intake {
namespace {

// Far more than any list of defaults needs; keeps a stray large file named
// torvdb.yaml from costing memory.
constexpr int64_t kMaxConfigSize = 64 * 1024;

constexpr std::string_view kKnownKeys =
    "product, version, os, title-strip, input-format, max-source-size, no-links, truncate, "
    "strict, raw, number-from-name, keep-going, follow-links, warnings and exclude";

std::optional<std::string>* TextSlot(FolderDefaults& folder, std::string_view key) {
  if (key == "product") return &folder.defaults.product;
  // The command line's --product-version; "version" as files have it.
  if (key == "version" || key == "product-version") return &folder.defaults.version;
  if (key == "os") return &folder.defaults.os;
  if (key == "title-strip") return &folder.title_strip;
  return nullptr;
}

std::optional<bool>* FlagSlot(FolderDefaults& folder, std::string_view key) {
  if (key == "no-links") return &folder.no_links;
  if (key == "truncate") return &folder.truncate;
  if (key == "strict") return &folder.strict;
  if (key == "raw") return &folder.raw;
  if (key == "number-from-name") return &folder.number_from_name;
  if (key == "keep-going") return &folder.keep_going;
  if (key == "follow-links") return &folder.follow_links;
  return nullptr;
}

// "1500", "64K", "16M", "1G" (powers of 1024), up to 2 GiB.
bool ParseSizeValue(std::string_view text, int64_t& bytes) {
  if (text.empty()) return false;
  int64_t unit = 1;
  const char last = text.back();
  if (last == 'K' || last == 'k') unit = int64_t{1} << 10;
  if (last == 'M' || last == 'm') unit = int64_t{1} << 20;
  if (last == 'G' || last == 'g') unit = int64_t{1} << 30;
  if (unit != 1) text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  value *= unit;
  if (value > (int64_t{2} << 30)) return false;
  bytes = value;
  return true;
}

// Sets the key `key` of `folder` from `value`; false with `problem` set
// when the key is unknown or the value is not of its kind.
bool SetKey(const std::string& key, const YAML::Node& value, FolderDefaults& folder,
            FolderRead& read, std::string& problem) {
  const bool scalar = value.IsScalar();
  const std::string text = scalar ? value.Scalar() : std::string();
  if (std::optional<std::string>* slot = TextSlot(folder, key)) {
    if (!scalar && !value.IsNull()) {
      problem = "the value of " + key + " is not text";
      return false;
    }
    *slot = text;
    return true;
  }
  if (std::optional<bool>* slot = FlagSlot(folder, key)) {
    if (text == "true" || text == "yes" || text == "on") {
      *slot = true;
    } else if (text == "false" || text == "no" || text == "off") {
      *slot = false;
    } else {
      problem = "the value of " + key + " is true or false, not \"" + Printable(text) + "\"";
      return false;
    }
    return true;
  }
  // The command line's --input-format; "format", its former name, as
  // files written before it have it.
  if (key == "input-format" || key == "format") {
    SourceFormat format;
    if (!scalar || !ParseFormatName(text, format)) {
      problem =
          "the value of " + key + " is header, markdown or html, not \"" + Printable(text) + "\"";
      return false;
    }
    folder.format = format;
    return true;
  }
  if (key == "max-source-size") {
    int64_t bytes = 0;
    if (!scalar || !ParseSizeValue(text, bytes)) {
      problem = "the value of max-source-size is a size in bytes (suffix K, M or G), not \"" +
                Printable(text) + "\"";
      return false;
    }
    folder.max_source_size = bytes;
    return true;
  }
  if (key == "warnings") {
    if (text != "summed" && text != "all") {
      problem = "the value of warnings is summed or all, not \"" + Printable(text) + "\"";
      return false;
    }
    folder.warnings = text;
    return true;
  }
  if (key == "exclude") {
    if (scalar) {
      read.exclude.push_back(text);
      return true;
    }
    if (!value.IsSequence()) {
      problem = "the value of exclude is a list of patterns";
      return false;
    }
    for (const YAML::Node& item : value) {
      if (!item.IsScalar()) {
        problem = "the value of exclude is a list of patterns";
        return false;
      }
      read.exclude.push_back(item.Scalar());
    }
    return true;
  }
  problem = "unknown key \"" + Printable(key) + "\" (" + std::string(kKnownKeys) + " are known)";
  return false;
}

}  // namespace

void ReadFolderConfig(platform::FileSystem& fs, const std::string& dir, FolderDefaults& folder,
                      std::vector<SourceProblem>& errors, FolderRead* read) {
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
  FolderDefaults given = folder;
  FolderRead read_here;
  try {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsNull() && !root.IsMap()) {
      errors.push_back({name, 1, "not a mapping of keys to values"});
      return;
    }
    for (const auto& entry : root) {
      const int line = entry.first.Mark().line + 1;
      const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string();
      std::string problem;
      // One problem per key: the other keys still hold, so the folder's
      // sources do not each say what the file meant to give them.
      if (!SetKey(key, entry.second, given, read_here, problem)) {
        errors.push_back({name, line, problem});
      }
    }
  } catch (const YAML::Exception& e) {
    errors.push_back(
        {name, e.mark.line >= 0 ? e.mark.line + 1 : 0, "no valid YAML: " + Printable(e.msg)});
    return;
  }
  if (read != nullptr) *read = std::move(read_here);
  folder = std::move(given);
}

SourceOptions OptionsForFolder(const SourceOptions& options, const FolderDefaults& folder) {
  SourceOptions result = options;
  if (folder.defaults.product) result.defaults.product = folder.defaults.product;
  if (folder.defaults.version) result.defaults.version = folder.defaults.version;
  if (folder.defaults.os) result.defaults.os = folder.defaults.os;
  if (folder.title_strip) result.title_strip = *folder.title_strip;
  if (folder.format) result.format = folder.format;
  if (folder.max_source_size) result.max_source_size = *folder.max_source_size;
  // A flag the command line gives holds everywhere; else the folder's.
  const auto flag = [](bool& option, const std::optional<bool>& value) {
    if (value) option = option || *value;
  };
  flag(result.no_links, folder.no_links);
  flag(result.truncate, folder.truncate);
  flag(result.strict, folder.strict);
  flag(result.raw, folder.raw);
  flag(result.number_from_name, folder.number_from_name);
  return result;
}

}  // namespace intake
