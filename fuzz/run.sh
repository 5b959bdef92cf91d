#!/usr/bin/env bash
# Runs each libFuzzer target for a while under AddressSanitizer and UBSan:
#   fuzz/run.sh [SECONDS [TARGET...]]     (default 60 seconds, every target)
# Targets: source (the article source parser), matcher, reader (a damaged
# torvdb.mdb read the ways the searches read it). Builds into build-fuzz/
# with clang first. The seeds in fuzz/corpus/TARGET are read, never
# written: what the fuzzer finds goes to build-fuzz/corpus/TARGET, and a
# crash to build-fuzz/crashes/, which makes this script fail. A run that
# takes 30 seconds is a hang (the reader's watchdog ends an LMDB call that
# loops after 5).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(source matcher reader)

cxx=${PELMORA_FUZZ_CXX:-clang++}
cc=${PELMORA_FUZZ_CC:-clang}
if [ ! -f build-fuzz/CMakeCache.txt ]; then
  cmake -S . -B build-fuzz -DPELMORA_FUZZ=ON -DPELMORA_TESTS=OFF -DPELMORA_WERROR=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
        >/dev/null
fi
jobs=${PELMORA_JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}
cmake --build build-fuzz -j"$jobs" --target fuzz_targets >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p build-fuzz/crashes
failed=()
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  echo "fuzzing $target for ${seconds}s"
  if ! build-fuzz/bin/"${target}"_fuzz -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/"$target"- \
       "$corpus" fuzz/corpus/"$target" > build-fuzz/"$target".log 2>&1; then
    failed+=("$target")
    tail -n 40 build-fuzz/"$target".log
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' build-fuzz/"$target".log || true
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing found a crash in: ${failed[*]} (inputs in build-fuzz/crashes/)" >&2
  exit 1
fi
