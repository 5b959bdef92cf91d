// Errors as values. Engine, file and command calls return a Status; the
// program turns an unexpected one into its single fatal stop (app/fatal.h).
// Codes keep their traditional numbers so a message names the error the way
// the rest of the program and its users know it; numbers and texts come from
// the table the engine reads too.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "isam/torvisam_errors.h"

namespace base {

// Error codes of the program and the engine (kDiskFull, kNoCurrentRecord,
// ...), from the one table in isam/torvisam_errors.h.
inline constexpr int kOk = 0;
#define BASE_STATUS_CODE(name, number, text) inline constexpr int name = number;
TORVISAM_ERRORS(BASE_STATUS_CODE)
#undef BASE_STATUS_CODE

// The fixed text of a code ("Type mismatch"); "Unprintable error" for a code
// not in the table.
std::string_view ErrorText(int code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  explicit Status(int code, std::string detail = {}) : code_(code), detail_(std::move(detail)) {}

  static Status Ok() { return Status(); }

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  // Extra words for the person reading the message: a path, a system error.
  const std::string& detail() const { return detail_; }

  // "Type mismatch", or "Type mismatch (torvdb.mdb: ...)" with a detail.
  std::string Message() const;

  friend bool operator==(const Status& a, const Status& b) { return a.code_ == b.code_; }

 private:
  int code_ = kOk;
  std::string detail_;
};

// A status for a failed system call, chosen from errno as the engine chooses
// (ENOSPC is "Disk full", ENOENT "File not found", EACCES "Permission
// denied", anything unnamed "Device I/O error"), naming `what`.
Status FromErrno(int err, std::string_view what);

// The system's own words in a failure FromErrno made for `what` ("Permission
// denied"), without `what` again; the whole message for any other failure.
std::string SystemText(const Status& status, std::string_view what);

std::ostream& operator<<(std::ostream& os, const Status& s);

}  // namespace base

// Return the status of `expr` from the enclosing function when it failed.
#define RETURN_IF_ERROR(expr)          \
  do {                                 \
    ::base::Status status_ = (expr);   \
    if (!status_.ok()) return status_; \
  } while (0)
