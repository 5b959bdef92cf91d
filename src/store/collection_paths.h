// The names a collection's files and a swap's leftovers go by in their
// directory, the joins that make their paths, and the text's size limit:
// shared by the pair check, the lock, the recovery, the sweep and the
// writers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/engine.h"

namespace store {

// START is a signed 32-bit 1-based position, so the text file of a
// collection holds at most this many bytes.
inline constexpr int64_t kMaxTextLength = 2147483647;

// The name the new text waits under during a swap, and the old table's.
inline constexpr std::string_view kStagedTextName = ".torvdb.dat.new";
inline constexpr std::string_view kOldTableName = ".torvdb.mdb.old";

// `dir` as messages and system calls name it: "." for the empty one.
inline std::string Shown(const std::string& dir) { return dir.empty() ? "." : dir; }

// The path of `name` in `dir` (just `name` for the empty directory).
inline std::string Join(const std::string& dir, std::string_view name) {
  return (dir.empty() ? std::string() : dir + "/") + std::string(name);
}

}  // namespace store
