// Putting right what an interrupted swap left (the swap's order is atop
// store/collection.h): rolled forward when the new table and its text are
// both there, else the leftovers dropped.
#pragma once

#include <string>

#include "base/status.h"
#include "platform/file_system.h"

namespace store {

// Puts right what an interrupted swap left in `dir`; the caller holds the
// directory's lock. Fails with the system's error, or kDatabaseNeedsRepair
// when the new table does not belong to the text waiting beside it.
base::Status RecoverInterruptedChange(const std::string& dir, const std::string& library_path,
                                      platform::FileSystem& files);

}  // namespace store
