/*
 * Runs a table of states a variable can have before and during a scoped change, reading the real
 * environment inside the scope and again after it.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace platform {
namespace {

constexpr const char* kName = "PELMORA_ENVIRONMENT_TEST";

// Keeps an unset variable (nullopt) apart from one set to the empty string, which the last case
// depends on.
std::optional<std::string> Get() {
  const char* value = getenv(kName);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironmentVariableTest, SetsOrUnsetsAndPutsBackWhatWasThere) {
  struct Case {
    std::optional<std::string> before;
    std::optional<std::string_view> during;
  };
  const Case cases[] = {
      {std::nullopt, "value"},
      {std::nullopt, std::nullopt},
      {"old", "new"},
      {"old", std::nullopt},
      {"old", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.before.value_or("(unset)") + " -> " + std::string(k.during.value_or("(unset)")));
    if (k.before) {
      setenv(kName, k.before->c_str(), 1);
    } else {
      unsetenv(kName);
    }
    {
      const ScopedEnvironmentVariable variable(kName, k.during);
      EXPECT_EQ(Get(), k.during ? std::optional<std::string>(*k.during) : std::nullopt);
    }
    EXPECT_EQ(Get(), k.before);
  }
  // The last case ends with "old" put back, so the name is cleared for whatever runs next in this
  // process.
  unsetenv(kName);
}

}  // namespace
}  // namespace platform
