// Where the programs put temporary files and directories: an input, read
// from the environment once at start-up (TMPDIR) and handed on from there,
// so that nothing further down looks at the environment for it.
//
//   platform::SetTemporaryDirectory(platform::TemporaryDirectoryFrom(getenv("TMPDIR")));
#pragma once

#include <string>

namespace platform {

// `tmpdir` (the value of TMPDIR, nullptr when unset) when it is not empty,
// else "/tmp".
std::string TemporaryDirectoryFrom(const char* tmpdir);

// Sets the directory TemporaryDirectory gives from now on.
void SetTemporaryDirectory(std::string dir);

// The directory set at start-up; "/tmp" when none was.
const std::string& TemporaryDirectory();

}  // namespace platform
