// How the engine fails: a code from the shared table (isam/torvisam_errors.h)
// returned by every C API function, and the words behind it kept per thread
// for last_error().
#pragma once

#include <string>
#include <string_view>

#include "isam/torvisam_errors.h"

namespace torvisam {

inline constexpr int kOk = 0;
#define TORVISAM_CODE(name, number, text) inline constexpr int name = number;
TORVISAM_ERRORS(TORVISAM_CODE)
#undef TORVISAM_CODE

// The words behind the last failure in this thread ("" when none).
extern thread_local std::string last_error;

// Sets last_error to `detail` and returns `code`.
int Fail(int code, std::string detail);

// Returns `code`; when it is a failure, the words behind it begin with
// `path` (the file the failed call was about), as every message of a failed
// open must name its file.
int NamingFile(int code, const char* path);

// Fails with the code for `rc`, an LMDB result or an errno value (LMDB's own
// are negative), with "what: " and the system's words for it.
int FromLmdb(int rc, std::string_view what);

}  // namespace torvisam
