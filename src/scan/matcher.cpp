#include "scan/matcher.h"

// The wide kernels are x86-64's (SSE2 in every such processor, AVX2 where
// the processor has it, chosen at run time); elsewhere the scalar kernel
// does all the work, with the same results.
#if defined(__x86_64__)
#define PELMORA_MATCHER_X86 1
#include <emmintrin.h>
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
// The C library's own look at the processor, made as the program loaded:
// the compiler's (__builtin_cpu_supports) brings its own, which asks the
// processor again at every start, and in a virtual machine each question
// costs a trip to the host. (The header spells C's _Bool, which clang's
// C++ refuses; the fuzzing build, clang's, asks the compiler.)
#include <sys/platform/x86.h>
#define PELMORA_CPU_AVX2() CPU_FEATURE_ACTIVE(AVX2)
#else
#define PELMORA_CPU_AVX2() __builtin_cpu_supports("avx2")
#endif
#else
#define PELMORA_MATCHER_X86 0
#endif

namespace scan {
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

// The position in `bytes` of its rarest byte other than the one at `skip`
// (bytes.size() for none: pass bytes.size() to skip nothing).
std::size_t RarestPosition(std::string_view bytes, std::size_t skip) {
  std::size_t best = bytes.size();
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    if (j == skip) continue;
    if (best == bytes.size() || Commonness(static_cast<uint8_t>(bytes[j])) <
                                    Commonness(static_cast<uint8_t>(bytes[best]))) {
      best = j;
    }
  }
  return best;
}

// How often the two compared bytes of keyword[begin, end) turn up together,
// roughly: the lower, the fewer candidates a kernel checks. A piece of one
// byte has no second to narrow it.
std::size_t PieceScore(std::string_view keyword, std::size_t begin, std::size_t end) {
  const std::string_view bytes = keyword.substr(begin, end - begin);
  const std::size_t first = RarestPosition(bytes, bytes.size());
  const std::size_t second = RarestPosition(bytes, first);
  const int rare = Commonness(static_cast<uint8_t>(bytes[first]));
  const int next = second == bytes.size() ? 1000 : Commonness(static_cast<uint8_t>(bytes[second]));
  return static_cast<std::size_t>(rare) * static_cast<std::size_t>(next);
}

// The kernels below share their pieces through always_inline functions:
// inlined into the AVX2 kernel they are compiled for it too, so its 128-bit
// and scalar tails run as VEX code and no path leaves it for legacy SSE code
// with the upper halves of the ymm registers dirty (a transition that costs
// dearly on some processors). matcher_exits_test.py reads the object's
// disassembly and fails when a path does.
#define PELMORA_INLINE inline __attribute__((always_inline))

// True for a blank, tab, LF or CR.
PELMORA_INLINE bool BlankByte(uint8_t c) {
  constexpr uint64_t kBlanks = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
  return c <= ' ' && ((kBlanks >> c) & 1) != 0;
}

// True when byte `c` may follow a run's first byte where the run leads to a
// piece starting with (fold, want): a further blank, or that byte.
PELMORA_INLINE bool RunGoesOn(uint8_t c, uint8_t fold, uint8_t want) {
  return BlankByte(c) || (c | fold) == want;
}

// True when the key piece matches the text at s + at (the caller made sure
// that its bytes are there) and, for a phrase, the bytes beside it within
// the `size` bytes at s can lead to the pieces on either side: a run, then
// the next piece's first byte or more of the run (and the same backwards).
// Those only spare the full check around it most finds of a common word.
PELMORA_INLINE bool MatchesAt(const Pattern& pat, const char* s, std::size_t size, std::size_t at) {
  const char* p = s + at;
  for (std::size_t j = 0; j < pat.size; ++j) {
    if ((static_cast<uint8_t>(p[j]) | pat.fold[j]) != pat.want[j]) return false;
  }
  if (pat.piece_after) {
    const std::size_t q = at + pat.size;
    if (q < size && !BlankByte(static_cast<uint8_t>(s[q]))) return false;
    if (q + 1 < size &&
        !RunGoesOn(static_cast<uint8_t>(s[q + 1]), pat.fold_after, pat.want_after)) {
      return false;
    }
  }
  if (pat.piece_before) {
    if (at == 0 || !BlankByte(static_cast<uint8_t>(s[at - 1]))) return false;
    if (at >= 2 && !RunGoesOn(static_cast<uint8_t>(s[at - 2]), pat.fold_before, pat.want_before)) {
      return false;
    }
  }
  return true;
}

PELMORA_INLINE std::size_t ScalarFrom(const Pattern& pat, const char* s, std::size_t size,
                                      std::size_t i) {
  const uint8_t fold1 = pat.fold[pat.first], want1 = pat.want[pat.first];
  for (const std::size_t last = size - pat.size; i <= last; ++i) {
    if ((static_cast<uint8_t>(s[i + pat.first]) | fold1) == want1 && MatchesAt(pat, s, size, i)) {
      return i;
    }
  }
  return Matcher::npos;
}

std::size_t FindScalar(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  return ScalarFrom(pat, s, size, i);
}

#if PELMORA_MATCHER_X86
// Checks each candidate start i + k for the set bits k of `mask`.
PELMORA_INLINE std::size_t Verify(const Pattern& pat, const char* s, std::size_t size,
                                  std::size_t i, uint64_t mask) {
  while (mask != 0) {
    const std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
    if (MatchesAt(pat, s, size, i + k)) return i + k;
    mask &= mask - 1;
  }
  return Matcher::npos;
}

// The candidates at..at+15 for the first compared byte, and for both, as
// bits.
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
  PELMORA_INLINE __m128i First(std::size_t at) const {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + at));
    return _mm_cmpeq_epi8(_mm_or_si128(a, fold1), want1);
  }
  PELMORA_INLINE __m128i Second(std::size_t at) const {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + at));
    return _mm_cmpeq_epi8(_mm_or_si128(b, fold2), want2);
  }
  PELMORA_INLINE uint32_t operator()(std::size_t at) const {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(First(at), Second(at))));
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
      const std::size_t found = Verify(pat, s, size, i, mask);
      if (found != Matcher::npos) return found;
    }
  }
  if (i > last) return Matcher::npos;
  const std::size_t base = last - 15;  // below i: tested already
  const uint32_t mask = block(base) & (0xFFFFu << (i - base));
  return mask != 0 ? Verify(pat, s, size, base, mask) : Matcher::npos;
}

std::size_t FindSse2(const Pattern& pat, const char* s, std::size_t size, std::size_t i) {
  const Block16 block(pat, s);
  // Two blocks a round: candidates i..i+31. The second byte is loaded only
  // when the first has a candidate.
  while (i + 31 + pat.size <= size) {
    const __m128i f0 = block.First(i);
    const __m128i f1 = block.First(i + 16);
    if (_mm_movemask_epi8(_mm_or_si128(f0, f1)) != 0) {
      const uint64_t mask =
          static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(f0, block.Second(i)))) |
          (static_cast<uint64_t>(
               static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(f1, block.Second(i + 16)))))
           << 16);
      if (mask != 0) {
        const std::size_t found = Verify(pat, s, size, i, mask);
        if (found != Matcher::npos) return found;
      }
    }
    i += 32;
  }
  return Tail16(pat, s, size, i);
}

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
  // The candidates at..at+31 for the first compared byte, as bytes.
  __attribute__((target("avx2"))) PELMORA_INLINE __m256i First(std::size_t at) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p1 + at));
    return _mm256_cmpeq_epi8(_mm256_or_si256(a, fold1), want1);
  }
  // Of those, the ones where the second compared byte agrees too.
  __attribute__((target("avx2"))) PELMORA_INLINE __m256i Both(__m256i first, std::size_t at) const {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p2 + at));
    return _mm256_and_si256(first, _mm256_cmpeq_epi8(_mm256_or_si256(b, fold2), want2));
  }
  __attribute__((target("avx2"))) PELMORA_INLINE __m256i operator()(std::size_t at) const {
    return Both(First(at), at);
  }
};

__attribute__((target("avx2"))) PELMORA_INLINE uint64_t Bits(__m256i m) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) PELMORA_INLINE bool Empty(__m256i m) {
  return _mm256_testz_si256(m, m) != 0;
}

// Candidates i..i+63 whose first byte is f0 (i..i+31) and f1: the second
// byte is compared, then each survivor in full.
__attribute__((target("avx2"))) PELMORA_INLINE std::size_t Check64(const Pattern& pat,
                                                                   const char* s, std::size_t size,
                                                                   const Avx2Block& block,
                                                                   std::size_t i, __m256i f0,
                                                                   __m256i f1) {
  const uint64_t mask = Bits(block.Both(f0, i)) | (Bits(block.Both(f1, i + 32)) << 32);
  return mask != 0 ? Verify(pat, s, size, i, mask) : Matcher::npos;
}

// Four blocks a round: candidates i..i+127, one load each for the first
// byte, as a plain byte search loads them.
__attribute__((target("avx2"))) PELMORA_INLINE std::size_t Round128(const Pattern& pat,
                                                                    const char* s, std::size_t size,
                                                                    const Avx2Block& block,
                                                                    std::size_t i) {
  const __m256i f0 = block.First(i);
  const __m256i f1 = block.First(i + 32);
  const __m256i f2 = block.First(i + 64);
  const __m256i f3 = block.First(i + 96);
  if (Empty(_mm256_or_si256(_mm256_or_si256(f0, f1), _mm256_or_si256(f2, f3)))) {
    return Matcher::npos;
  }
  if (!Empty(_mm256_or_si256(f0, f1))) {
    const std::size_t found = Check64(pat, s, size, block, i, f0, f1);
    if (found != Matcher::npos) return found;
  }
  if (Empty(_mm256_or_si256(f2, f3))) return Matcher::npos;
  return Check64(pat, s, size, block, i + 64, f2, f3);
}

__attribute__((target("avx2"))) std::size_t FindAvx2Body(const Pattern& pat, const char* s,
                                                         std::size_t size, std::size_t i) {
  const std::size_t last = size - pat.size;  // the last candidate start
  if (last < 31) return Tail16(pat, s, size, i);
  const Avx2Block block(pat, s);
  // A round of candidates i..i+127 reads up to byte i + 127 + size - 1. Its
  // four loads are independent, so the memory sees as many misses in flight
  // as a plain byte search makes (an explicit prefetch ahead only slowed it).
  for (; i + 127 <= last; i += 128) {
    const std::size_t found = Round128(pat, s, size, block, i);
    if (found != Matcher::npos) return found;
  }
  for (; i + 63 <= last; i += 64) {
    const __m256i f0 = block.First(i);
    const __m256i f1 = block.First(i + 32);
    if (Empty(_mm256_or_si256(f0, f1))) continue;
    const std::size_t found = Check64(pat, s, size, block, i, f0, f1);
    if (found != Matcher::npos) return found;
  }
  for (; i + 31 <= last; i += 32) {
    const uint64_t mask = Bits(block(i));
    if (mask != 0) {
      const std::size_t found = Verify(pat, s, size, i, mask);
      if (found != Matcher::npos) return found;
    }
  }
  if (i > last) return Matcher::npos;
  // The candidates left over: one more block that overlaps the one before.
  const std::size_t base = last - 31;  // below i: tested already
  const uint64_t mask = Bits(block(base)) & (0xFFFFFFFFu << (i - base));
  return mask != 0 ? Verify(pat, s, size, base, mask) : Matcher::npos;
}

// Every way out of the AVX2 code passes here, so the upper halves are clean
// whatever the compiler does with the exits of the body.
__attribute__((target("avx2"))) std::size_t FindAvx2(const Pattern& pat, const char* s,
                                                     std::size_t size, std::size_t i) {
  const std::size_t found = FindAvx2Body(pat, s, size, i);
  _mm256_zeroupper();
  return found;
}
#endif  // PELMORA_MATCHER_X86

#undef PELMORA_INLINE

}  // namespace

bool Matcher::Supported(MatchKernel kernel) {
  switch (kernel) {
    case MatchKernel::kAuto:
    case MatchKernel::kScalar:
      return true;
#if PELMORA_MATCHER_X86
    case MatchKernel::kSse2:  // part of every x86-64
      return true;
    case MatchKernel::kAvx2:
      return PELMORA_CPU_AVX2();
#else
    case MatchKernel::kSse2:
    case MatchKernel::kAvx2:
      return false;
#endif
  }
  return false;
}

MatchKernel Matcher::Fastest() {
  static const MatchKernel fastest = Supported(MatchKernel::kAvx2)   ? MatchKernel::kAvx2
                                     : Supported(MatchKernel::kSse2) ? MatchKernel::kSse2
                                                                     : MatchKernel::kScalar;
  return fastest;
}

Matcher::Matcher(std::string_view keyword, Blanks blanks, MatchKernel kernel) {
  if (kernel == MatchKernel::kAuto || !Supported(kernel)) kernel = Fastest();
  kernel_ = kernel;
  switch (kernel) {
#if PELMORA_MATCHER_X86
    case MatchKernel::kSse2:
      find_ = &FindSse2;
      break;
    case MatchKernel::kAvx2:
      find_ = &FindAvx2;
      break;
#endif
    default:
      find_ = &FindScalar;
      break;
  }
  SetUpPieces(keyword, blanks);
  if (pieces_.empty()) return;  // shortest_ 0: never matches
  // The kernel looks for the piece least likely to turn up: the one whose
  // two rarest bytes are rarest together, the longer one of equals.
  std::size_t best_score = SIZE_MAX;
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const Piece& piece = pieces_[k];
    const std::size_t score = PieceScore(keyword, piece.begin, piece.end);
    if (score < best_score ||
        (score == best_score &&
         piece.end - piece.begin > pieces_[key_piece_].end - pieces_[key_piece_].begin)) {
      best_score = score;
      key_piece_ = k;
    }
  }
  key_offset_ = leading_run_ ? 1 : 0;
  shortest_ = (leading_run_ ? 1 : 0) + (trailing_run_ ? 1 : 0) + pieces_.size() - 1;
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    const std::size_t length = pieces_[k].end - pieces_[k].begin;
    shortest_ += length;
    if (k < key_piece_) key_offset_ += length + 1;
  }
  SetUpPattern(keyword, pieces_[key_piece_]);
  whole_ = pieces_.size() == 1 && !leading_run_ && !trailing_run_;
  if (key_piece_ + 1 < pieces_.size()) {
    pattern_.piece_after = true;
    pattern_.fold_after = fold_[pieces_[key_piece_ + 1].begin];
    pattern_.want_after = want_[pieces_[key_piece_ + 1].begin];
  }
  if (key_piece_ > 0) {
    pattern_.piece_before = true;
    pattern_.fold_before = fold_[pieces_[key_piece_ - 1].end - 1];
    pattern_.want_before = want_[pieces_[key_piece_ - 1].end - 1];
  }
}

void Matcher::SetUpPieces(std::string_view keyword, Blanks blanks) {
  fold_.resize(keyword.size());
  want_.resize(keyword.size());
  for (std::size_t j = 0; j < keyword.size(); ++j) {
    const uint8_t c = static_cast<uint8_t>(keyword[j]);
    if (c >= 'a' && c <= 'z') {
      // Text is compared after upper-casing, so a lower-case keyword letter
      // matches nothing: (x | 0x20) is never 0.
      fold_[j] = 0x20;
      want_[j] = 0x00;
    } else {
      fold_[j] = IsCapital(c) ? 0x20 : 0x00;
      want_[j] = static_cast<uint8_t>(c | fold_[j]);
    }
  }
  if (blanks == Blanks::kExact) {
    if (!keyword.empty()) pieces_.push_back({0, keyword.size()});
    return;
  }
  for (std::size_t j = 0; j < keyword.size();) {
    if (IsPhraseBlank(keyword[j])) {
      ++j;
      continue;
    }
    Piece piece{j, j};
    while (piece.end < keyword.size() && !IsPhraseBlank(keyword[piece.end])) ++piece.end;
    pieces_.push_back(piece);
    j = piece.end;
  }
  if (pieces_.empty()) return;
  leading_run_ = pieces_.front().begin > 0;
  trailing_run_ = pieces_.back().end < keyword.size();
}

void Matcher::SetUpPattern(std::string_view keyword, const Piece& piece) {
  pattern_.size = piece.end - piece.begin;
  pattern_.fold.assign(fold_.begin() + piece.begin, fold_.begin() + piece.end);
  pattern_.want.assign(want_.begin() + piece.begin, want_.begin() + piece.end);
  const std::string_view bytes = keyword.substr(piece.begin, pattern_.size);
  const std::size_t best = RarestPosition(bytes, pattern_.size);
  const std::size_t next = RarestPosition(bytes, best);
  pattern_.first = best;
  pattern_.second = next == bytes.size() ? best : next;
  pattern_.fold_first.fill(pattern_.fold[pattern_.first]);
  pattern_.want_first.fill(pattern_.want[pattern_.first]);
  pattern_.fold_second.fill(pattern_.fold[pattern_.second]);
  pattern_.want_second.fill(pattern_.want[pattern_.second]);
}

bool Matcher::PieceAt(const Piece& piece, const char* p) const {
  for (std::size_t j = piece.begin; j < piece.end; ++j, ++p) {
    if ((static_cast<uint8_t>(*p) | fold_[j]) != want_[j]) return false;
  }
  return true;
}

Matcher::Occurrence Matcher::Around(std::string_view text, std::size_t at) const {
  const auto blank = [&text](std::size_t i) { return IsPhraseBlank(text[i]); };
  // Back to the first piece: each run before a piece is taken whole, as the
  // piece ends in a byte that is no blank.
  std::size_t begin = at;
  for (std::size_t k = key_piece_; k-- > 0;) {
    if (begin == 0 || !blank(begin - 1)) return {};
    while (begin > 0 && blank(begin - 1)) --begin;
    const std::size_t length = pieces_[k].end - pieces_[k].begin;
    if (begin < length || !PieceAt(pieces_[k], text.data() + begin - length)) return {};
    begin -= length;
  }
  if (leading_run_) {
    if (begin == 0 || !blank(begin - 1)) return {};
    --begin;
  }
  std::size_t end = at + pattern_.size;
  for (std::size_t k = key_piece_ + 1; k < pieces_.size(); ++k) {
    if (end == text.size() || !blank(end)) return {};
    while (end < text.size() && blank(end)) ++end;
    const std::size_t length = pieces_[k].end - pieces_[k].begin;
    if (text.size() - end < length || !PieceAt(pieces_[k], text.data() + end)) return {};
    end += length;
  }
  if (trailing_run_) {
    if (end == text.size() || !blank(end)) return {};
    ++end;
  }
  return {begin, end, at};
}

Matcher::Occurrence Matcher::FindKeyed(std::string_view text, std::size_t key_from,
                                       std::size_t key_end) const {
  const std::size_t length = pattern_.size;
  if (shortest_ == 0 || text.size() < length) return {};
  // The kernel sees only the bytes a key piece starting before key_end reads.
  const std::size_t size = key_end >= text.size() - length + 1 ? text.size() : key_end + length - 1;
  for (std::size_t at = key_from; at + length <= size; ++at) {
    at = find_(pattern_, text.data(), size, at);
    if (at == npos) return {};
    const Occurrence occurrence = Around(text, at);
    if (occurrence.found()) return occurrence;
  }
  return {};
}

std::size_t Matcher::Find(std::string_view text, std::size_t from) const {
  if (!whole_) return FindOccurrence(text, from).begin;
  // One piece, nothing around it: the kernel's answer as it stands (the
  // title search asks this of a million short titles).
  if (text.size() < shortest_ || from > text.size() - shortest_) return npos;
  return find_(pattern_, text.data(), text.size(), from);
}

Matcher::Occurrence Matcher::FindOccurrence(std::string_view text, std::size_t from) const {
  if (whole_) {
    const std::size_t at = Find(text, from);
    return at == npos ? Occurrence{} : Occurrence{at, at + shortest_, at};
  }
  if (shortest_ == 0 || from >= text.size()) return {};
  // An occurrence from `from` on has its key at least key_offset_ further.
  for (std::size_t key = from + key_offset_; key < text.size();) {
    const Occurrence occurrence = FindKeyed(text, key, npos);
    if (!occurrence.found() || occurrence.begin >= from) return occurrence;
    key = occurrence.key + 1;
  }
  return {};
}

}  // namespace scan
