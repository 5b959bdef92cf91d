// Source files for the intake's tests and the tool's: bytes to and from a
// file, and one file parsed as a build reads it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "intake/source.h"

namespace testing_support {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// What the parser made of one source file.
struct ParsedSource {
  intake::SourceOutcome outcome = intake::SourceOutcome::kRefused;
  intake::Article article;
  std::vector<intake::SourceProblem> errors;
  std::vector<intake::SourceProblem> warnings;
};

// The file at `path`, read and parsed as `torvdb build` would with `options`.
inline ParsedSource ParseSourceFile(const std::string& path,
                                    const intake::SourceOptions& options = {}) {
  ParsedSource p;
  p.outcome = intake::ParseArticle(path, ReadBytes(path), options, p.article, p.errors, p.warnings);
  return p;
}

}  // namespace testing_support
