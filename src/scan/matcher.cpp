#include "scan/matcher.h"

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

// The kernels below share their pieces through always_inline functions:
// inlined into the AVX2 kernel they are compiled for it too, so its 128-bit
// and scalar tails run as VEX code and no path leaves it for legacy SSE code
// with the upper halves of the ymm registers dirty (a transition that costs
// dearly on some processors). matcher_exits_test.py reads the object's
// disassembly and fails when a path does.
#define PELMORA_INLINE inline __attribute__((always_inline))

// True when the keyword matches the text at `p`; the caller made sure that
// size bytes are there.
PELMORA_INLINE bool MatchesAt(const Pattern& pat, const char* p) {
  for (std::size_t j = 0; j < pat.size; ++j) {
    if ((static_cast<uint8_t>(p[j]) | pat.fold[j]) != pat.want[j]) return false;
  }
  return true;
}

PELMORA_INLINE std::size_t ScalarFrom(const Pattern& pat, const char* s, std::size_t size,
                                      std::size_t i) {
  const uint8_t fold1 = pat.fold[pat.first], want1 = pat.want[pat.first];
  for (const std::size_t last = size - pat.size; i <= last; ++i) {
    if ((static_cast<uint8_t>(s[i + pat.first]) | fold1) == want1 && MatchesAt(pat, s + i)) {
      return i;
    }
  }
  return Matcher::npos;
}

std::size_t FindScalar(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  return ScalarFrom(pat, s, size, i);
}

// Checks each candidate start i + k for the set bits k of `mask`.
PELMORA_INLINE std::size_t Verify(const Pattern& pat, const char* s, std::size_t i, uint64_t mask) {
  while (mask != 0) {
    const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
    if (MatchesAt(pat, s + i + k)) return i + k;
    mask &= mask - 1;
  }
  return Matcher::npos;
}

// The candidates at..at+15 where both compared bytes agree, as bits.
struct Block16 {
  __m128i fold1, want1, fold2, want2;
  const char* p1;
  const char* p2;
  PELMORA_INLINE explicit Block16(const Pattern& pat, const char* s)
      : fold1(_mm_load_si128(reinterpret_cast<const __m128i*>(pat.fold_first.data()))),
        want1(_mm_load_si128(reinterpret_cast<const __m128i*>(pat.want_first.data()))),
        fold2(_mm_load_si128(reinterpret_cast<const __m128i*>(pat.fold_second.data()))),
        want2(_mm_load_si128(reinterpret_cast<const __m128i*>(pat.want_second.data()))),
        p1(s + pat.first),
        p2(s + pat.second) {}
  PELMORA_INLINE uint32_t operator()(std::size_t at) const {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + at));
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, fold1), want1),
                                        _mm_cmpeq_epi8(_mm_or_si128(b, fold2), want2))));
  }
};

// From candidate i on in blocks of 16; the candidates left over at the end
// are tested by one more block that overlaps the one before it, so only a
// text too short for any block takes the byte-at-a-time loop.
PELMORA_INLINE std::size_t Tail16(const Pattern& pat, const char* s, std::size_t size,
                                  std::size_t i) {
  const std::size_t last = size - pat.size;  // the last candidate start
  if (last < 15) return ScalarFrom(pat, s, size, i);
  const Block16 block(pat, s);
  // A block of candidates i..i+15 reads up to byte i + 15 + size - 1.
  for (; i + 15 <= last; i += 16) {
    const uint32_t mask = block(i);
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
  }
  if (i > last) return Matcher::npos;
  const std::size_t base = last - 15;  // below i: tested already
  const uint32_t mask = block(base) & (0xFFFFu << (i - base));
  return mask != 0 ? Verify(pat, s, base, mask) : Matcher::npos;
}

std::size_t FindSse2(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  const Block16 block(pat, s);
  // Two blocks a round: candidates i..i+31.
  while (i + 31 + pat.size <= size) {
    const uint64_t mask = block(i) | (block(i + 16) << 16);
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
    i += 32;
  }
  return Tail16(pat, s, size, i);
}

// How far ahead of each 64-byte round the content scan asks for the text: a
// core that only waits on the load in front of it keeps too few misses in
// flight to reach the memory's pace. Only long texts have a round that far
// from their end, so the title scan never prefetches.
constexpr std::size_t kPrefetchAhead = 2048;

struct Avx2Block {
  __m256i fold1, want1, fold2, want2;
  const char* p1;
  const char* p2;
  __attribute__((target("avx2")))
  PELMORA_INLINE explicit Avx2Block(const Pattern& pat, const char* s)
      : fold1(_mm256_load_si256(reinterpret_cast<const __m256i*>(pat.fold_first.data()))),
        want1(_mm256_load_si256(reinterpret_cast<const __m256i*>(pat.want_first.data()))),
        fold2(_mm256_load_si256(reinterpret_cast<const __m256i*>(pat.fold_second.data()))),
        want2(_mm256_load_si256(reinterpret_cast<const __m256i*>(pat.want_second.data()))),
        p1(s + pat.first),
        p2(s + pat.second) {}
  // The candidates at..at+31 where both compared bytes agree, as bytes.
  __attribute__((target("avx2"))) PELMORA_INLINE __m256i operator()(std::size_t at) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + at));
    return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, fold1), want1),
                            _mm256_cmpeq_epi8(_mm256_or_si256(b, fold2), want2));
  }
};

__attribute__((target("avx2"))) PELMORA_INLINE uint64_t Bits(__m256i m) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

// Two blocks a round: candidates i..i+63.
__attribute__((target("avx2"))) PELMORA_INLINE std::size_t Round64(const Pattern& pat,
                                                                   const char* s,
                                                                   const Avx2Block& block,
                                                                   std::size_t i) {
  const __m256i m0 = block(i);
  const __m256i m1 = block(i + 32);
  const __m256i any = _mm256_or_si256(m0, m1);
  if (_mm256_testz_si256(any, any)) return Matcher::npos;
  return Verify(pat, s, i, Bits(m0) | (Bits(m1) << 32));
}

__attribute__((target("avx2"))) std::size_t FindAvx2Body(const Pattern& pat, const char* s,
                                                         std::size_t size, std::size_t i) {
  const std::size_t last = size - pat.size;  // the last candidate start
  if (last < 31) return Tail16(pat, s, size, i);
  const Avx2Block block(pat, s);
  // A round of candidates i..i+63 reads up to byte i + 63 + size - 1.
  for (; i + 63 + kPrefetchAhead <= last; i += 64) {
    __builtin_prefetch(block.p1 + i + kPrefetchAhead);
    const std::size_t found = Round64(pat, s, block, i);
    if (found != Matcher::npos) return found;
  }
  for (; i + 63 <= last; i += 64) {
    const std::size_t found = Round64(pat, s, block, i);
    if (found != Matcher::npos) return found;
  }
  for (; i + 31 <= last; i += 32) {
    const uint64_t mask = Bits(block(i));
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, i, mask);
      if (found != Matcher::npos) return found;
    }
  }
  if (i > last) return Matcher::npos;
  // The candidates left over: one more block that overlaps the one before.
  const std::size_t base = last - 31;  // below i: tested already
  const uint64_t mask = Bits(block(base)) & (0xFFFFFFFFu << (i - base));
  return mask != 0 ? Verify(pat, s, base, mask) : Matcher::npos;
}

// Every way out of the AVX2 code passes here, so the upper halves are clean
// whatever the compiler does with the exits of the body.
__attribute__((target("avx2"))) std::size_t FindAvx2(const Pattern& pat, const char* s,
                                                     std::size_t size, std::size_t i) {
  const std::size_t found = FindAvx2Body(pat, s, size, i);
  _mm256_zeroupper();
  return found;
}

#undef PELMORA_INLINE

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
  std::size_t best = 0;
  for (std::size_t j = 1; j < size_; ++j) {
    if (rarity(j) < rarity(best)) best = j;
  }
  std::size_t next = best == 0 && size_ > 1 ? 1 : 0;
  for (std::size_t j = 0; j < size_; ++j) {
    if (j != best && rarity(j) < rarity(next)) next = j;
  }
  pattern_.first = best;
  pattern_.second = next;
  pattern_.fold_first.fill(pattern_.fold[best]);
  pattern_.want_first.fill(pattern_.want[best]);
  pattern_.fold_second.fill(pattern_.fold[next]);
  pattern_.want_second.fill(pattern_.want[next]);
}

std::size_t Matcher::Find(std::string_view text, std::size_t from) const {
  if (size_ == 0 || text.size() < size_ || from > text.size() - size_) return npos;
  return find_(pattern_, text.data(), text.size(), from);
}

}  // namespace search
