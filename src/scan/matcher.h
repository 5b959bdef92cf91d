// Fast literal search for an upper-case keyword in text whose letters may be
// in either case. A text byte matches a keyword byte when it equals it after
// upper-casing, and upper-casing changes only "a" to "z"; every other byte,
// those from 128 up included, matches only itself.
//
// Blanks compare in one of two ways. Exactly (the title search): a blank
// matches a blank. As a phrase (the content search and the viewer): each run
// of blanks, tabs, CRs and LFs in the keyword matches any run of one or more
// of them in the text, so "ARE CURRENTLY" finds "are\r\n   currently"; the
// text's run is taken whole, as the words on either side hold none. A run at
// the very start or end of a phrase matches one such byte.
//
// On x86-64 the work runs over 16 or 32 bytes at a time (SSE2 everywhere,
// AVX2 where the processor has it); on other processors a byte at a time,
// with the same results. For a phrase the kernel looks for one piece between
// runs (the one least likely to turn up in prose) and checks the rest around
// it. Within that piece two rare bytes are compared: the rarest across every
// block, with one load, as a plain byte search does, and the second only in
// blocks that hold a candidate for the first; positions where both agree are
// checked in full. Occurrences may overlap; every one of them is found. The
// AVX2 kernel ends its text with blocks of its own, never in SSE code. Set a Matcher up once
// per search: its constructor picks the kernel, the piece and the bytes.
//
//   scan::Matcher m("DISK FULL", scan::Blanks::kAnyRun);
//   for (auto o = m.FindOccurrence(text); o.found(); o = m.FindOccurrence(text, o.begin + 1)) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

// Which code does the work. kAuto takes the fastest the processor runs;
// one it cannot run (Supported) gives way to that too. kScalar runs
// everywhere: the tests compare the others with it.
enum class MatchKernel { kAuto, kScalar, kSse2, kAvx2 };

// How a blank in the keyword compares (see above).
enum class Blanks { kExact, kAnyRun };

// True for the bytes a run of blanks in a phrase matches: blank, tab, LF, CR.
inline bool IsPhraseBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Matcher {
 public:
  static constexpr std::size_t npos = std::string_view::npos;
  // The longest keyword the program's own fields take (the viewer's prompt).
  static constexpr std::size_t kMaxKeyword = 64;

  // One occurrence: the bytes [begin, end) of the text. Its key is one
  // position inside it: keys come in the same order as the occurrences and
  // no two share one, so a text cut into parts by key hands each occurrence
  // to exactly one part.
  struct Occurrence {
    std::size_t begin = npos;
    std::size_t end = npos;
    std::size_t key = npos;
    bool found() const { return begin != npos; }
    friend bool operator==(const Occurrence&, const Occurrence&) = default;
  };

  // `keyword`: the bytes to look for, in upper case (as scan::Keyword
  // leaves them), of any length. An empty keyword, or a phrase of blanks
  // only, never matches. A lower-case letter in it can never match either.
  explicit Matcher(std::string_view keyword, MatchKernel kernel = MatchKernel::kAuto)
      : Matcher(keyword, Blanks::kExact, kernel) {}
  Matcher(std::string_view keyword, Blanks blanks, MatchKernel kernel = MatchKernel::kAuto);

  // True when this processor runs `kernel`.
  static bool Supported(MatchKernel kernel);
  // The kernel a Matcher with kAuto uses here.
  static MatchKernel Fastest();

  // The length of the shortest occurrence (the keyword's length when blanks
  // compare exactly); 0 for a keyword that never matches.
  std::size_t size() const { return shortest_; }
  MatchKernel kernel() const { return kernel_; }

  // The first occurrence that starts at `from` or later and lies wholly
  // inside `text`; npos (not found) when there is none.
  Occurrence FindOccurrence(std::string_view text, std::size_t from = 0) const;
  // Its start alone.
  std::size_t Find(std::string_view text, std::size_t from = 0) const;

  // The first occurrence wholly inside `text` whose key lies in
  // [key_from, key_end): for scans that cut a long text into parts.
  Occurrence FindKeyed(std::string_view text, std::size_t key_from, std::size_t key_end) const;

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
    std::vector<uint8_t> fold;
    std::vector<uint8_t> want;
    // The two positions compared across the blocks: the piece's rarest
    // bytes in ordinary text, so few blocks need a full check.
    std::size_t first = 0;
    std::size_t second = 0;
    // For a phrase: a piece follows the key piece after a run (its first
    // byte compares as fold_after / want_after), or one comes before it
    // (its last byte, fold_before / want_before).
    bool piece_after = false;
    bool piece_before = false;
    uint8_t fold_after = 0;
    uint8_t want_after = 0;
    uint8_t fold_before = 0;
    uint8_t want_before = 0;
    // fold and want of those two positions across a 32-byte block, made
    // once with the Matcher, so the kernels load them instead of making
    // them again for each text (a title search tests a million short ones).
    alignas(32) std::array<uint8_t, 32> fold_first{};
    alignas(32) std::array<uint8_t, 32> want_first{};
    alignas(32) std::array<uint8_t, 32> fold_second{};
    alignas(32) std::array<uint8_t, 32> want_second{};
  };

 private:
  // A stretch of the keyword between runs of blanks: bytes [begin, end) of
  // fold_ and want_.
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  void SetUpPieces(std::string_view keyword, Blanks blanks);
  void SetUpPattern(std::string_view keyword, const Piece& piece);
  // The occurrence around the key piece found at `at`, if the rest of the
  // keyword is there.
  Occurrence Around(std::string_view text, std::size_t at) const;
  bool PieceAt(const Piece& piece, const char* p) const;

  std::vector<uint8_t> fold_;
  std::vector<uint8_t> want_;
  std::vector<Piece> pieces_;
  // A run of blanks before the first piece, after the last one.
  bool leading_run_ = false;
  bool trailing_run_ = false;
  // One piece and no run: an occurrence is what the kernel finds.
  bool whole_ = false;
  std::size_t key_piece_ = 0;
  // The fewest bytes from an occurrence's start to its key piece.
  std::size_t key_offset_ = 0;
  std::size_t shortest_ = 0;
  Pattern pattern_;
  MatchKernel kernel_ = MatchKernel::kScalar;
  using FindFn = std::size_t (*)(const Pattern&, const char*, std::size_t, std::size_t);
  FindFn find_ = nullptr;
};

}  // namespace scan
