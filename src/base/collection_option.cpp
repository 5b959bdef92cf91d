/*
 * Examines one word per call and leaves the loop to the caller; dir carries over between calls,
 * which is how a second naming is noticed.
 */
#include "base/collection_option.h"

namespace base {

CollectionOption TakeCollectionOption(std::span<const std::string_view> args, std::size_t& i,
                                      std::optional<std::string>& dir, std::string& error) {
  constexpr std::string_view kLong = "--collection";
  const std::string_view arg = args[i];
  std::string_view value;
  if (arg == "-C" || arg == kLong) {
    if (i + 1 >= args.size()) {
      error = "option " + std::string(arg) + " needs a value (DIR)";
      return CollectionOption::kWrong;
    }
    // Leaves i on the value, so the caller's own increment then passes both words. The value may
    // itself start with a dash.
    value = args[++i];
  } else if (arg.starts_with(kLong) && arg.size() > kLong.size() && arg[kLong.size()] == '=') {
    value = arg.substr(kLong.size() + 1);
  } else if (arg.starts_with("-C")) {
    value = arg.substr(2);
  } else {
    return CollectionOption::kNotIt;
  }
  if (value.empty()) {
    error = "the directory name is empty";
    return CollectionOption::kWrong;
  }
  // Tested before the assignment, so the first directory survives a repeat.
  if (dir) {
    error = "the collection is named twice (-C " + *dir + ", -C " + std::string(value) + ")";
    return CollectionOption::kWrong;
  }
  dir = std::string(value);
  return CollectionOption::kTaken;
}

}  // namespace base
