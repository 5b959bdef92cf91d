// torvdb.yaml: what a source folder says about the sources below it. A
// manual's folder carries no product, version or OS in its pages; one small
// file beside them gives them:
//
//   product: Example Writer
//   version: "2.1"
//   os: Linux
//   title-strip: " - Example Writer manual"
//
//   no-links: true
//   exclude: ["*.erl", "/doc/docbuild/"]
//
// Every key is optional, and each option of build, add and sync that
// concerns the sources may be given under its own name: product, version,
// os, title-strip, format, max-source-size (bytes, or with K, M or G),
// no-links, truncate, strict, raw, number-from-name, keep-going,
// follow-links and warnings. No other key is allowed (a misspelt key would
// otherwise pass unnoticed): an unknown one is named, once, with its file.
// For each key, the nearest torvdb.yaml at or above a source's folder (up
// to the folder named on the command line) wins; a source's own value wins
// over all of them, and a value they give over the command line's, while
// a flag the command line gives holds everywhere. `warnings` is read from
// the folder named on the command line only, as it is the whole command's.
// `exclude` lists patterns as a .torvdbignore does (ignore_rules.h), for
// that folder and those below it. The file is no article source itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "intake/intake.h"
#include "platform/file_system.h"

namespace intake {

inline constexpr std::string_view kFolderConfigName = "torvdb.yaml";

struct FolderDefaults {
  SourceDefaults defaults;
  std::optional<std::string> title_strip;
  std::optional<SourceFormat> format;
  std::optional<int64_t> max_source_size;
  std::optional<bool> no_links;
  std::optional<bool> truncate;
  std::optional<bool> strict;
  std::optional<bool> raw;
  std::optional<bool> number_from_name;
  std::optional<bool> keep_going;
  std::optional<bool> follow_links;
  std::optional<std::string> warnings;

  friend bool operator==(const FolderDefaults& a, const FolderDefaults& b) {
    return a.defaults.product == b.defaults.product && a.defaults.version == b.defaults.version &&
           a.defaults.os == b.defaults.os &&
           std::tie(a.title_strip, a.format, a.max_source_size, a.no_links, a.truncate, a.strict,
                    a.raw, a.number_from_name, a.keep_going, a.follow_links,
                    a.warnings) == std::tie(b.title_strip, b.format, b.max_source_size, b.no_links,
                                            b.truncate, b.strict, b.raw, b.number_from_name,
                                            b.keep_going, b.follow_links, b.warnings);
  }
};

// A torvdb.yaml's `exclude` patterns: they hold for its own folder, not
// inherited as the defaults are but as ignore rules are.
struct FolderRead {
  std::vector<std::string> exclude;
};

// Reads `dir`/torvdb.yaml, when there is one, into `folder` over what it
// holds already (the folders above): a key the file gives replaces the
// inherited value; its exclude patterns go to `read`. A file that cannot
// be read, is no YAML mapping, or is larger than 64 KiB appends a problem
// to `errors` and changes nothing; an unknown key or a value of the wrong
// kind appends one problem each, naming the file and the key, and the
// other keys hold.
void ReadFolderConfig(platform::FileSystem& fs, const std::string& dir, FolderDefaults& folder,
                      std::vector<SourceProblem>& errors, FolderRead* read = nullptr);

// `options` with the folder's values in place of the command line's where
// the folder gives them.
SourceOptions OptionsForFolder(const SourceOptions& options, const FolderDefaults& folder);

}  // namespace intake
