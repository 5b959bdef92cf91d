// The program's environment, which every command it runs inherits. A scoped
// variable lets one command see a value (or no value) without the rest of
// the run seeing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Sets `name` to `value`, or unsets it for std::nullopt, for the life of the
// object; then puts back what was there before (the value, or no variable).
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string_view> value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace platform
