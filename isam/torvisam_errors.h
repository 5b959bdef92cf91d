/* The error codes of the engine and the program: one table that both read.
 *
 * The engine (libtorvisam.so) returns these numbers from its C API, and the
 * program (base::Status) turns them into its messages, so the two must
 * agree on every number; keeping them here, with their text, is what makes
 * them agree. The numbers are the traditional ones users know the errors by.
 * Plain C, so the C API's users can include it as well.
 *
 * TORVISAM_ERRORS(X) calls X(name, number, text) once per code. A client
 * defines X to make what it needs: constants, a text table, a switch.
 * The engine returns some of them (torvisam.h says which, function by
 * function); the others are the program's own.
 */
#ifndef TORVISAM_ERRORS_H_
#define TORVISAM_ERRORS_H_

#include <errno.h>

#define TORVISAM_ERRORS(X)                                        \
  X(kIllegalFunctionCall, 5, "Illegal function call")             \
  X(kOverflow, 6, "Overflow")                                     \
  X(kOutOfMemory, 7, "Out of memory")                             \
  X(kTypeMismatch, 13, "Type mismatch")                           \
  X(kInternalError, 51, "Internal error")                         \
  X(kBadFileNameOrNumber, 52, "Bad file name or number")          \
  X(kFileNotFound, 53, "File not found")                          \
  X(kDeviceIoError, 57, "Device I/O error")                       \
  X(kDiskFull, 61, "Disk full")                                   \
  X(kBadRecordNumber, 63, "Bad record number")                    \
  X(kBadFileName, 64, "Bad file name")                            \
  X(kPermissionDenied, 70, "Permission denied")                   \
  X(kFeatureUnavailable, 73, "Feature unavailable")               \
  X(kPathFileAccessError, 75, "Path/File access error")           \
  X(kPathNotFound, 76, "Path not found")                          \
  X(kInvalidName, 81, "Invalid name")                             \
  X(kTableNotFound, 82, "Table not found")                        \
  X(kIndexNotFound, 83, "Index not found")                        \
  X(kInvalidColumn, 84, "Invalid column")                         \
  X(kNoCurrentRecord, 85, "No current record")                    \
  X(kDuplicateValue, 86, "Duplicate value for unique index")      \
  X(kDatabaseNeedsRepair, 88, "Database needs repair")            \
  X(kCollectionDamaged, 89, "Collection damaged")                 \
  X(kNoCollection, 90, "No article collection here")

/* The codes as C constants, TORVISAM_kDiskFull and so on. */
#define TORVISAM_CODE_CONSTANT(name, number, text) TORVISAM_##name = number,
enum TorvIsamCode { TORVISAM_ERRORS(TORVISAM_CODE_CONSTANT) };
#undef TORVISAM_CODE_CONSTANT

/* The code for a failed system call's errno: ENOSPC is disk full, ENOENT
 * file not found, EACCES permission denied, ...; anything unnamed is a
 * device I/O error. */
static inline int TorvIsamCodeForErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return TORVISAM_kDiskFull;
    case ENOENT: return TORVISAM_kFileNotFound;
    case ENOTDIR: return TORVISAM_kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return TORVISAM_kPermissionDenied;
    case ENOMEM: return TORVISAM_kOutOfMemory;
    case ENAMETOOLONG:
    case EISDIR: return TORVISAM_kBadFileName;
    default: return TORVISAM_kDeviceIoError;
  }
}

#endif /* TORVISAM_ERRORS_H_ */
