// The one option every program takes for the collection's directory, read
// alike by pelmora and every torvdb command: -C DIR, -CDIR, --collection DIR
// and --collection=DIR (as make -C and git -C).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

enum class CollectionOption {
  kNotIt,  // args[i] is some other word
  kTaken,  // `dir` holds the directory
  kWrong,  // `error` says what is wrong (no value, empty, named twice)
};

// Reads the option at args[i], moving i past a separate value. A second
// one, when `dir` holds a directory already, is kWrong.
CollectionOption TakeCollectionOption(std::span<const std::string_view> args, std::size_t& i,
                                      std::optional<std::string>& dir, std::string& error);

}  // namespace base
