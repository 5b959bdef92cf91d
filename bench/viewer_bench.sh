#!/usr/bin/env bash
# The viewer's first frame and memory on a 13 MB article file, beside less
# on the same file (and, given a second build directory, beside that build's
# viewer): bench/first_frame_bench in turns, medians.
#
#   bench/viewer_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]] (default build-rel)
# The article file is made once in $PELMORA_BENCH_DIR (default
# /tmp/pelmora-bench) from the licence texts in /usr/share/common-licenses,
# with CR LF line ends as the program writes them.
set -euo pipefail
build=${1:-build-rel}
baseline=${2:-}
runs=${RUNS:-15}
dir=${PELMORA_BENCH_DIR:-/tmp/pelmora-bench}
file=$dir/Q13MB.TXT
mkdir -p "$dir"
if [[ ! -s $file ]]; then
  {
    echo "FIRST PAGE OF THE BENCH ARTICLE"
    while :; do
      cat /usr/share/common-licenses/*
    done | head -c $((13 * 1024 * 1024)) || true
  } | sed 's/$/\r/' > "$file"
fi
grep -m1 'model name' /proc/cpuinfo
echo "cores: $(nproc); file: $(stat -c %s "$file") bytes, $(wc -l < "$file") lines"
commands=(-- "$build/bin/viewer" "$file" -- less "$file")
if [[ -n $baseline ]]; then commands+=(-- "$baseline/bin/viewer" "$file"); fi
"$build/bench/first_frame_bench" "$runs" "FIRST PAGE" "${commands[@]}"
