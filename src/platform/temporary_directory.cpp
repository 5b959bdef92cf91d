/*
 * Keeps one process-wide path in a function-local static, built on first use.
 */
#include "platform/temporary_directory.h"

#include <utility>

namespace platform {
namespace {

std::string& Directory() {
  static std::string dir = "/tmp";
  return dir;
}

}  // namespace

std::string TemporaryDirectoryFrom(const char* tmpdir) {
  return tmpdir != nullptr && *tmpdir != '\0' ? std::string(tmpdir) : std::string("/tmp");
}

void SetTemporaryDirectory(std::string dir) { Directory() = std::move(dir); }

// A reference kept by a caller shows later SetTemporaryDirectory calls too.
const std::string& TemporaryDirectory() { return Directory(); }

}  // namespace platform
