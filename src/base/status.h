// Errors as values. Engine, file and command calls return a Status; the
// program turns an unexpected one into its single fatal stop (app/fatal.h).
// Codes keep their traditional numbers so a message names the error the way
// the rest of the program and its users know it; the text comes from one table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Error codes of the program. Keep in step with the table in status.cpp.
inline constexpr int kOk = 0;
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kInternalError = 51;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kFeatureUnavailable = 73;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kInvalidName = 81;
inline constexpr int kTableNotFound = 82;
inline constexpr int kIndexNotFound = 83;
inline constexpr int kInvalidColumn = 84;
inline constexpr int kNoCurrentRecord = 85;
inline constexpr int kDuplicateValue = 86;
inline constexpr int kDatabaseNeedsRepair = 88;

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

// A status for a failed system call, chosen from errno (ENOSPC is "Disk full",
// ENOENT "File not found", EACCES "Permission denied", ...), naming `what`.
Status FromErrno(int err, std::string_view what);

std::ostream& operator<<(std::ostream& os, const Status& s);

}  // namespace base

// Return the status of `expr` from the enclosing function when it failed.
#define RETURN_IF_ERROR(expr)                   \
  do {                                          \
    ::base::Status status_ = (expr);            \
    if (!status_.ok()) return status_;          \
  } while (0)
