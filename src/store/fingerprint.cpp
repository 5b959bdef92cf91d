/*
 * Hashes the recorded length and both ends of a text into one number, and uses it to tell whether
 * a text file belongs to a table. TextMatches opens the file and checks its size, TextFingerprint
 * reads the two ends, and FingerprintOf mixes length, head and tail in that fixed order, on which
 * the value depends.
 */
#include "store/fingerprint.h"

#include <algorithm>
#include <memory>

namespace store {
namespace {

// FNV-1a, 64 bits: a few kilobytes need nothing faster.
void Mix(uint64_t& hash, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The cast matters where char is signed: byte 0xFF would otherwise widen to all ones and flip
    // the upper 56 bits too.
    hash ^= static_cast<uint8_t>(bytes[i]);
    hash *= 0x100000001b3ull;
  }
}

}  // namespace

uint64_t FingerprintOf(int64_t length, std::string_view head, std::string_view tail) {
  uint64_t hash = 0xcbf29ce484222325ull;
  char length_bytes[8];
  for (int i = 0; i < 8; ++i) {
    // Lowest byte first by shifting, so the hash doesn't depend on the machine's byte order: 5000
    // (0x1388) gives 88 13 and six zeros.
    length_bytes[i] = static_cast<char>((static_cast<uint64_t>(length) >> (8 * i)) & 0xFF);
  }
  Mix(hash, length_bytes, sizeof length_bytes);
  Mix(hash, head.data(), head.size());
  Mix(hash, tail.data(), tail.size());
  return hash;
}

base::Status TextFingerprint(platform::File& file, int64_t length, uint64_t& fingerprint) {
  char head[kFingerprintEdge];
  char tail[kFingerprintEdge];
  const std::string shown(kTextFileName);
  const size_t head_length = static_cast<size_t>(std::min(length, kFingerprintEdge));
  RETURN_IF_ERROR(platform::ReadExactly(file, 0, std::span<char>(head, head_length), shown));
  // Below 8192 bytes the ends overlap: for length 5000 the head is 0 to 4095 and the tail 904 to
  // 4999.
  const int64_t tail_start = std::max<int64_t>(0, length - kFingerprintEdge);
  const size_t tail_length = static_cast<size_t>(length - tail_start);
  RETURN_IF_ERROR(
      platform::ReadExactly(file, tail_start, std::span<char>(tail, tail_length), shown));
  fingerprint = FingerprintOf(length, std::string_view(head, head_length),
                              std::string_view(tail, tail_length));
  return base::Status::Ok();
}

base::Status TextMatches(const TextBinding& binding, const std::string& text_path, bool& matches,
                         platform::FileSystem& files) {
  matches = true;
  if (!binding.present) return base::Status::Ok();
  std::unique_ptr<platform::File> file;
  const base::Status opened = files.Open(text_path, platform::OpenMode::kRead, file);
  if (opened.code() == base::kFileNotFound) {
    matches = binding.length == 0;
    return base::Status::Ok();
  }
  RETURN_IF_ERROR(opened);
  int64_t size = 0;
  RETURN_IF_ERROR(file->Size(size));
  if (size < binding.length) {
    matches = false;
    return base::Status::Ok();
  }
  uint64_t fingerprint = 0;
  // Hashes up to the recorded length, not `size`, so bytes appended since don't count.
  const base::Status status = TextFingerprint(*file, binding.length, fingerprint);
  matches = status.ok() && fingerprint == binding.fingerprint;
  return status;
}

}  // namespace store
