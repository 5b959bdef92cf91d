// The one open-look-again loop: an open that a swap running beside it may
// cut across (the files renamed between its looks at them) looks at the
// names before and after, and opens again while they moved.
#pragma once

#include "base/status.h"

namespace store {

// Calls `open` with what `look` saw before it, until `same` says a look
// after it saw the same names, or `attempts` times; returns the last open's
// status. A failed open is tried again too when the names moved: the
// failure may be the move's.
template <typename Look, typename Same, typename Open>
base::Status OpenWhileNamesSettle(int attempts, const Look& look, const Same& same,
                                  const Open& open) {
  for (int attempt = 1;; ++attempt) {
    const auto before = look();
    base::Status status = open(before);
    if (attempt >= attempts || same(before, look())) return status;
  }
}

// `same` for looks that compare as a whole.
inline constexpr auto kEqualLooks = [](const auto& a, const auto& b) { return a == b; };

}  // namespace store
