#include "base/status.h"

#include <cerrno>
#include <cstring>

namespace base {
namespace {

struct ErrorEntry {
  int code;
  std::string_view text;
};

constexpr ErrorEntry kErrors[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kTypeMismatch, "Type mismatch"},
    {kInternalError, "Internal error"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kPermissionDenied, "Permission denied"},
    {kFeatureUnavailable, "Feature unavailable"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
    {kInvalidName, "Invalid name"},
    {kTableNotFound, "Table not found"},
    {kIndexNotFound, "Index not found"},
    {kInvalidColumn, "Invalid column"},
    {kNoCurrentRecord, "No current record"},
    {kDuplicateValue, "Duplicate value for unique index"},
    {kDatabaseNeedsRepair, "Database needs repair"},
};

}  // namespace

std::string_view ErrorText(int code) {
  for (const auto& e : kErrors) {
    if (e.code == code) return e.text;
  }
  return "Unprintable error";
}

std::string Status::Message() const {
  std::string text(ErrorText(code_));
  if (!detail_.empty()) text += " (" + detail_ + ")";
  return text;
}

Status FromErrno(int err, std::string_view what) {
  int code = kDeviceIoError;
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      code = kDiskFull;
      break;
    case ENOENT:
      code = kFileNotFound;
      break;
    case ENOTDIR:
      code = kPathNotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = kPermissionDenied;
      break;
    case ENOMEM:
      code = kOutOfMemory;
      break;
    case ENAMETOOLONG:
    case EISDIR:
      code = kBadFileName;
      break;
    default:
      break;
  }
  std::string detail(what);
  detail += ": ";
  detail += std::strerror(err);
  return Status(code, std::move(detail));
}

std::ostream& operator<<(std::ostream& os, const Status& s) {
  if (s.ok()) return os << "OK";
  return os << s.code() << " " << s.Message();
}

}  // namespace base
