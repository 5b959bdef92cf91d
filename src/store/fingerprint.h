// The text's fingerprint: what a table records of the text file it belongs
// to, so two halves of different collections never open as one. A 64-bit
// hash of the length and of up to 4 KiB at each end, so an open checks it
// with two small reads, and an append (which changes neither the bytes
// below the recorded length nor the length recorded for them) leaves the
// old value true.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/file_system.h"
#include "store/engine.h"

namespace store {

// The fingerprint reads this much at each end of the text.
inline constexpr int64_t kFingerprintEdge = 4096;

// The fingerprint of a text of `length` bytes whose first and last
// kFingerprintEdge bytes (or all of it, when shorter) are `head` and `tail`.
uint64_t FingerprintOf(int64_t length, std::string_view head, std::string_view tail);

// The fingerprint of the first `length` bytes of `file`. Fails with the
// system's error, or kDeviceIoError when the file is shorter than `length`.
base::Status TextFingerprint(platform::File& file, int64_t length, uint64_t& fingerprint);

// Whether the text file at `text_path` is the one `binding` describes: at
// least binding.length bytes whose fingerprint is binding.fingerprint. A
// table without a binding matches any text; a missing file matches a
// binding of length 0. Fails only with the system's error.
base::Status TextMatches(const TextBinding& binding, const std::string& text_path, bool& matches,
                         platform::FileSystem& files = platform::RealFileSystem());

}  // namespace store
