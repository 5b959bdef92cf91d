// An engine library of another version, for the loader's version check:
// its presence answer is 0x0200 and nothing else in its table is filled in
// (members appended to the table stay empty here without an edit).
#include "isam/torvisam.h"

namespace {
uint16_t Presence() { return 0x0200; }
const TorvIsamApi kApi = [] {
  TorvIsamApi api{};
  api.presence = Presence;
  return api;
}();
}  // namespace

extern "C" const TorvIsamApi* TorvIsamEntry(void) { return &kApi; }
