// Fast literal search for an upper-case keyword in text whose letters may be
// in either case. A text byte matches a keyword byte when it equals it after
// upper-casing, and upper-casing changes only "a" to "z". A keyword holds
// bytes from blank (32) to "Z" (90), so text bytes from 128 up never match.
//
// The work runs over 16 or 32 bytes at a time (SSE2 everywhere, AVX2 where
// the processor has it): two well-chosen bytes of the keyword are compared
// across a block, and only the positions where both agree are checked in
// full. Occurrences may overlap; every one of them is found. The AVX2 kernel
// ends its text with blocks of its own, never in SSE code, and asks for long
// texts 2 KiB ahead of where it reads. Set a Matcher up once per search: its
// constructor picks the kernel and the compared bytes.
//
//   search::Matcher m("DISK FULL");
//   m.ForEach(text, [&](std::size_t at) { ...; return true; });
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace search {

// Which code does the work. kAuto takes the fastest the processor runs.
enum class MatchKernel { kAuto, kScalar, kSse2, kAvx2 };

class Matcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  static constexpr std::size_t kMaxKeyword = 64;

  // `keyword`: the bytes to look for, in upper case (as search::Keyword
  // leaves them). An empty keyword, or one longer than kMaxKeyword, never
  // matches. A lower-case letter in it can never match either.
  explicit Matcher(std::string_view keyword, MatchKernel kernel = MatchKernel::kAuto);

  // True when this processor runs `kernel`.
  static bool Supported(MatchKernel kernel);
  // The kernel a Matcher with kAuto uses here.
  static MatchKernel Fastest();

  std::size_t size() const { return size_; }
  MatchKernel kernel() const { return kernel_; }

  // The offset in `text` of the first occurrence that starts at `from` or
  // later and lies wholly inside `text`; npos when there is none.
  std::size_t Find(std::string_view text, std::size_t from = 0) const;

  bool Contains(std::string_view text) const { return Find(text) != npos; }

  // Calls visit(offset) for each occurrence in `text`, in order, overlapping
  // ones included, until visit returns false. Returns the number of calls.
  template <typename Visit>
  std::size_t ForEach(std::string_view text, Visit&& visit) const {
    std::size_t calls = 0;
    for (std::size_t at = Find(text); at != npos; at = Find(text, at + 1)) {
      ++calls;
      if (!visit(at)) break;
    }
    return calls;
  }

  // The number of occurrences in `text`, overlapping ones included.
  std::size_t Count(std::string_view text) const {
    return ForEach(text, [](std::size_t) { return true; });
  }

  // What the kernels compare with; public for them, of no use to callers.
  struct Pattern {
    std::size_t size = 0;
    // Byte j of the text matches when (byte | fold[j]) == want[j]: fold is
    // 0x20 for a letter (so both cases meet in lower case), else 0.
    std::array<uint8_t, kMaxKeyword> fold{};
    std::array<uint8_t, kMaxKeyword> want{};
    // The two positions compared across each block: the keyword's rarest
    // bytes in ordinary text, so few blocks need a full check.
    std::size_t first = 0;
    std::size_t second = 0;
    // fold and want of those two positions across a 32-byte block, made
    // once with the Matcher, so the kernels load them instead of making
    // them again for each text (a title search tests a million short ones).
    alignas(32) std::array<uint8_t, 32> fold_first{};
    alignas(32) std::array<uint8_t, 32> want_first{};
    alignas(32) std::array<uint8_t, 32> fold_second{};
    alignas(32) std::array<uint8_t, 32> want_second{};
  };

 private:
  Pattern pattern_;
  std::size_t size_ = 0;
  MatchKernel kernel_ = MatchKernel::kScalar;
  using FindFn = std::size_t (*)(const Pattern&, const char*, std::size_t, std::size_t);
  FindFn find_ = nullptr;
};

}  // namespace search
