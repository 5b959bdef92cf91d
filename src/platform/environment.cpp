/*
 * The constructor saves the variable's present value, then sets or unsets it; the destructor puts
 * the saved state back, so objects nested on one name must end in reverse order.
 */
#include "platform/environment.h"

#include <stdlib.h>

#include <utility>

namespace platform {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     std::optional<std::string_view> value)
    : name_(std::move(name)) {
  // Copied before the change, as setenv may overwrite what getenv points to.
  if (const char* old = ::getenv(name_.c_str()); old != nullptr) saved_ = old;
  if (value.has_value()) {
    ::setenv(name_.c_str(), std::string(*value).c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  if (saved_.has_value()) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace platform
