/*
 * Finds the next occurrence of a keyword in a text by testing many start positions at once. The
 * Matcher constructor picks a kernel and turns the keyword into fold and want bytes, and a text
 * byte matches when OR-ing in its fold gives its want. Find checks the range and calls the kernel;
 * the vector kernels compare two rare positions across a block and verify the survivors in full.
 * AVX2 leaves its tail to SSE2, and SSE2 leaves its own to the scalar loop.
 */
#include "search/matcher.h"

#include <emmintrin.h>
#include <immintrin.h>

namespace search {
namespace {

using Pattern = Matcher::Pattern;

bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// How often a byte turns up in English technical prose, in parts per
// thousand, letters of both cases together. Only the order matters.
int Commonness(uint8_t c) {
  static constexpr int kLetters[26] = {
      82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,  // A..M
      67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1,   // N..Z
  };
  if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c == ' ') return 160;
  if (c >= '0' && c <= '9') return 5;
  if (c == '.' || c == ',') return 10;
  return 2;
}

// True when the keyword matches the text at `p`; the caller made sure that
// size bytes are there.
inline bool MatchesAt(const Pattern& pat, const char* p) {
  for (std::size_t j = 0; j < pat.size; ++j) {
    // For 'D' (0x44) fold is 0x20 and want 0x64, so 'D' and 'd' both pass; with fold 0 only the
    // very same byte does.
    if ((static_cast<uint8_t>(p[j]) | pat.fold[j]) != pat.want[j]) return false;
  }
  return true;
}

// Tries the starts one by one, rare byte first. It needs size >= pat.size, or the subtraction
// wraps to a huge limit; Find sees to that. A vector kernel may hand over an i already past last,
// and then the result is npos.
std::size_t FindScalar(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  const uint8_t fold1 = pat.fold[pat.first], want1 = pat.want[pat.first];
  for (const std::size_t last = size - pat.size; i <= last; ++i) {
    if ((static_cast<uint8_t>(s[i + pat.first]) | fold1) == want1 && MatchesAt(pat, s + i)) {
      return i;
    }
  }
  return Matcher::npos;
}

// Checks each candidate start i + k for the set bits k of `mask`.
inline std::size_t Verify(const Pattern& pat, const char* s, std::size_t i, uint64_t mask) {
  // The lowest bit goes first, so the leftmost match wins: mask 0b10100 tries k = 2, then k = 4.
  // Zero must be ruled out before __builtin_ctzll, which is undefined for it.
  while (mask != 0) {
    const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
    if (MatchesAt(pat, s + i + k)) return i + k;
    mask &= mask - 1;
  }
  return Matcher::npos;
}

std::size_t FindSse2(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  const __m128i fold1 = _mm_set1_epi8(static_cast<char>(pat.fold[pat.first]));
  const __m128i want1 = _mm_set1_epi8(static_cast<char>(pat.want[pat.first]));
  const __m128i fold2 = _mm_set1_epi8(static_cast<char>(pat.fold[pat.second]));
  const __m128i want2 = _mm_set1_epi8(static_cast<char>(pat.want[pat.second]));
  const char* p1 = s + pat.first;
  const char* p2 = s + pat.second;
  // Byte k of the result is 0xFF when start at + k fits at both chosen positions.
  auto block = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + at));
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold1), want1),
                         _mm_cmpeq_epi8(_mm_or_si128(b, fold2), want2));
  };
  // A block of candidates i..i+31 reads up to byte i + 31 + size - 1.
  while (i + 31 + pat.size <= size) {
    const uint32_t lo = static_cast<uint32_t>(_mm_movemask_epi8(block(i)));
    const uint32_t hi = static_cast<uint32_t>(_mm_movemask_epi8(block(i + 16)));
    const uint64_t mask = lo | (hi << 16);
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
    i += 32;
  }
  // With 100 bytes of text and a 4-byte keyword, the loop above covers starts 0..95, this one runs
  // no round (96 + 19 > 100), and FindScalar tests the last start, 96.
  while (i + 15 + pat.size <= size) {
    const uint64_t mask = static_cast<uint32_t>(_mm_movemask_epi8(block(i)));
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
    i += 16;
  }
  return FindScalar(pat, s, size, i);
}

// The target attribute allows AVX2 instructions in this function whatever the build's baseline, so
// it may run only on a CPU that has them; the constructor checks that through Supported.
__attribute__((target("avx2"))) std::size_t FindAvx2(const Pattern& pat, const char* s,
                                                     std::size_t size, std::size_t i) {
  const __m256i fold1 = _mm256_set1_epi8(static_cast<char>(pat.fold[pat.first]));
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(pat.want[pat.first]));
  const __m256i fold2 = _mm256_set1_epi8(static_cast<char>(pat.fold[pat.second]));
  const __m256i want2 = _mm256_set1_epi8(static_cast<char>(pat.want[pat.second]));
  const char* p1 = s + pat.first;
  const char* p2 = s + pat.second;
  // (A lambda would not inherit the avx2 target, so a macro.)
#define PELMORA_AVX2_BLOCK(at)                                                                     \
  _mm256_and_si256(                                                                                \
      _mm256_cmpeq_epi8(                                                                           \
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + (at))), fold1), \
          want1),                                                                                  \
      _mm256_cmpeq_epi8(                                                                           \
          _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + (at))), fold2), \
          want2))
  // Two blocks a round: candidates i..i+63 read up to byte i + 63 + size - 1.
  while (i + 63 + pat.size <= size) {
    const __m256i m0 = PELMORA_AVX2_BLOCK(i);
    const __m256i m1 = PELMORA_AVX2_BLOCK(i + 32);
    if (!_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) {
      // Bit 31 of movemask's int may be set; the cast to uint32_t keeps it from spreading as a
      // sign into the upper 32 bits.
      const uint64_t mask =
          static_cast<uint32_t>(_mm256_movemask_epi8(m0)) |
          (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m1))) << 32);
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
    i += 64;
  }
  while (i + 31 + pat.size <= size) {
    const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(PELMORA_AVX2_BLOCK(i)));
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
    i += 32;
  }
#undef PELMORA_AVX2_BLOCK
  return FindSse2(pat, s, size, i);
}

}  // namespace

bool Matcher::Supported(MatchKernel kernel) {
  switch (kernel) {
    case MatchKernel::kAuto:
    case MatchKernel::kScalar:
    case MatchKernel::kSse2:  // part of every x86-64
      return true;
    case MatchKernel::kAvx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

MatchKernel Matcher::Fastest() {
  static const MatchKernel fastest =
      Supported(MatchKernel::kAvx2) ? MatchKernel::kAvx2 : MatchKernel::kSse2;
  return fastest;
}

Matcher::Matcher(std::string_view keyword, MatchKernel kernel) {
  // An unsupported request falls back to the fastest kernel instead of failing, so kernel_ names
  // the one really used and the default case below is reached only for AVX2.
  if (kernel == MatchKernel::kAuto || !Supported(kernel)) kernel = Fastest();
  kernel_ = kernel;
  switch (kernel) {
    case MatchKernel::kScalar:
      find_ = &FindScalar;
      break;
    case MatchKernel::kSse2:
      find_ = &FindSse2;
      break;
    default:
      find_ = &FindAvx2;
      break;
  }
  if (keyword.empty() || keyword.size() > kMaxKeyword) return;  // size_ 0: never matches
  size_ = keyword.size();
  pattern_.size = size_;
  for (std::size_t j = 0; j < size_; ++j) {
    const uint8_t c = static_cast<uint8_t>(keyword[j]);
    if (c >= 'a' && c <= 'z') {
      // Text is compared after upper-casing, so a lower-case keyword letter
      // matches nothing: (x | 0x20) is never 0.
      pattern_.fold[j] = 0x20;
      pattern_.want[j] = 0x00;
    } else {
      pattern_.fold[j] = IsCapital(c) ? 0x20 : 0x00;
      pattern_.want[j] = static_cast<uint8_t>(c | pattern_.fold[j]);
    }
  }
  // Compare the two rarest positions across each block.
  const auto rarity = [&](std::size_t j) { return Commonness(static_cast<uint8_t>(keyword[j])); };
  // For "DISK" the weights are 43, 70, 63 and 8, so best is 3 (K) and next is 0 (D). On a tie the
  // earlier position stays.
  std::size_t best = 0;
  for (std::size_t j = 1; j < size_; ++j) {
    if (rarity(j) < rarity(best)) best = j;
  }
  // Starts next on a position other than best, so that the two comparisons differ. A one-byte
  // keyword has only position 0, and both then test the same byte, which is harmless.
  std::size_t next = best == 0 && size_ > 1 ? 1 : 0;
  for (std::size_t j = 0; j < size_; ++j) {
    if (j != best && rarity(j) < rarity(next)) next = j;
  }
  pattern_.first = best;
  pattern_.second = next;
}

std::size_t Matcher::Find(std::string_view text, std::size_t from) const {
  // The size test must precede the subtraction, which would wrap for a text shorter than the
  // keyword. With 7 bytes of text and a 4-byte keyword, from may be 0..3. The result counts from
  // the start of text, not from `from`.
  if (size_ == 0 || text.size() < size_ || from > text.size() - size_) return npos;
  return find_(pattern_, text.data(), text.size(), from);
}

}  // namespace search
