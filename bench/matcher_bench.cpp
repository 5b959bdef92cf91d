// The content search's kernel: scan::Matcher over a text the size of a
// small collection, per kernel and keyword, against a plain memchr pass (the
// memory's pace) and a scalar upper-case-then-find loop.
//
//   build/bench/matcher_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "scan/matcher.h"

namespace {

constexpr std::size_t kTextSize = std::size_t{64} << 20;

// Prose-like text: words of a technical vocabulary in mixed case, lines of
// about 70 characters, and now and then a byte from 128 up.
const std::string& Text() {
  static const std::string text = [] {
    static const char* const kWords[] = {
        "the",    "printer", "Driver", "stops",   "after",   "page",    "one",     "when",
        "memory", "is",      "low",    "Install", "setup",   "error",   "message", "appears",
        "file",   "cannot",  "be",     "opened",  "network", "server",  "Disk",    "drive",
        "of",     "and",     "to",     "a",       "in",      "version", "update",  "caf\xE9",
    };
    std::mt19937 random(42);
    std::string out;
    out.reserve(kTextSize + 100);
    std::size_t line = 0;
    while (out.size() < kTextSize) {
      const char* word = kWords[random() % (sizeof kWords / sizeof kWords[0])];
      out += word;
      line += std::strlen(word) + 1;
      if (line > 70) {
        out += '\n';
        line = 0;
      } else {
        out += ' ';
      }
    }
    out.resize(kTextSize);
    return out;
  }();
  return text;
}

void Report(benchmark::State& state, std::size_t hits) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Text().size()));
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_Matcher(benchmark::State& state, scan::MatchKernel kernel, const char* keyword,
                scan::Blanks blanks = scan::Blanks::kExact) {
  if (!scan::Matcher::Supported(kernel)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  const scan::Matcher matcher(keyword, blanks, kernel);
  const std::string_view text = Text();
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = matcher.Count(text);
    benchmark::DoNotOptimize(hits);
  }
  Report(state, hits);
}

// The memory's pace: one memchr pass for a byte that is not there.
void BM_MemchrPass(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
  }
  Report(state, 0);
}

// What a plain loop does: upper-case a block, then look in it.
void BM_UpperThenFind(benchmark::State& state) {
  const std::string& text = Text();
  const std::string keyword = "DISK DRIVE";
  std::size_t hits = 0;
  std::string block;
  for (auto _ : state) {
    hits = 0;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      block.assign(text, at, 65536 + keyword.size() - 1);
      for (char& c : block) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
      for (std::size_t i = block.find(keyword); i != std::string::npos && i < 65536;
           i = block.find(keyword, i + 1)) {
        ++hits;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  Report(state, hits);
}

using scan::MatchKernel;
BENCHMARK_CAPTURE(BM_Matcher, avx2_rare, MatchKernel::kAvx2, "QUANTUM FLUX");
BENCHMARK_CAPTURE(BM_Matcher, avx2_common, MatchKernel::kAvx2, "DISK DRIVE");
BENCHMARK_CAPTURE(BM_Matcher, avx2_one_byte, MatchKernel::kAvx2, "Z");
BENCHMARK_CAPTURE(BM_Matcher, avx2_20_bytes, MatchKernel::kAvx2, "PRINTER DRIVER STOPS");
BENCHMARK_CAPTURE(BM_Matcher, sse2_rare, MatchKernel::kSse2, "QUANTUM FLUX");
BENCHMARK_CAPTURE(BM_Matcher, sse2_common, MatchKernel::kSse2, "DISK DRIVE");
BENCHMARK_CAPTURE(BM_Matcher, scalar_common, MatchKernel::kScalar, "DISK DRIVE");
// A phrase (blanks match any run of blanks and line ends) against a word of
// the same length: the kernel looks for one piece and checks the rest.
constexpr scan::Blanks kPhrase = scan::Blanks::kAnyRun;
BENCHMARK_CAPTURE(BM_Matcher, avx2_phrase_rare, MatchKernel::kAvx2, "QUANTUM FLUX", kPhrase);
BENCHMARK_CAPTURE(BM_Matcher, avx2_word_rare, MatchKernel::kAvx2, "QUANTUMSFLUX", kPhrase);
BENCHMARK_CAPTURE(BM_Matcher, avx2_phrase_common, MatchKernel::kAvx2, "DISK DRIVE", kPhrase);
BENCHMARK_CAPTURE(BM_Matcher, avx2_word_common, MatchKernel::kAvx2, "DISKSDRIVE", kPhrase);
BENCHMARK_CAPTURE(BM_Matcher, sse2_phrase_rare, MatchKernel::kSse2, "QUANTUM FLUX", kPhrase);
BENCHMARK_CAPTURE(BM_Matcher, scalar_rare, MatchKernel::kScalar, "QUANTUM FLUX");
BENCHMARK(BM_MemchrPass);
BENCHMARK(BM_UpperThenFind);

}  // namespace

BENCHMARK_MAIN();
