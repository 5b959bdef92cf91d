// torvdb.yaml: what a source folder says about the sources below it. A
// manual's folder carries no product, version or OS in its pages; one small
// file beside them gives them:
//
//   product: Example Writer
//   version: "2.1"
//   os: Linux
//   title-strip: " - Example Writer manual"
//
// Every key is optional; no other key is allowed (a misspelt key would
// otherwise pass unnoticed). For each key, the nearest torvdb.yaml at or
// above a source's folder (up to the folder named on the command line)
// wins; a source's own value wins over all of them, and they over the
// command line's --product, --version, --os and --title-strip. The file is
// no article source itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "intake/intake.h"
#include "platform/file_system.h"

namespace intake {

inline constexpr std::string_view kFolderConfigName = "torvdb.yaml";

struct FolderDefaults {
  SourceDefaults defaults;
  std::optional<std::string> title_strip;
};

// Reads `dir`/torvdb.yaml, when there is one, into `folder` over what it
// holds already (the folders above): a key the file gives replaces the
// inherited value. A file that cannot be read, is no YAML mapping of the
// keys above to text, or is larger than 64 KiB appends a problem to
// `errors` and changes nothing.
void ReadFolderConfig(platform::FileSystem& fs, const std::string& dir, FolderDefaults& folder,
                      std::vector<SourceProblem>& errors);

// `options` with the folder's values in place of the command line's where
// the folder gives them.
SourceOptions OptionsForFolder(const SourceOptions& options, const FolderDefaults& folder);

}  // namespace intake
