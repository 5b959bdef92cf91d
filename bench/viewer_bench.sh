#!/usr/bin/env bash
# The viewer's first frame and memory on a 13 MB article file, beside less
# on the same file (and, given a second build directory, beside that build's
# viewer): bench/first_frame_bench in turns, medians. Peak RSS, anonymous and
# file-backed memory and write calls are read from /proc before the first key.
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
    # cat fails once head has what it needs, which ends the loop.
    while cat /usr/share/common-licenses/*; do :; done 2>/dev/null |
      head -c $((13 * 1024 * 1024)) || true
  } | sed 's/$/\r/' > "$file"
fi
grep -m1 'model name' /proc/cpuinfo
echo "cores: $(nproc); file: $(stat -c %s "$file") bytes, $(wc -l < "$file") lines"
# The viewer's name in either build (it was bin/viewer before it became
# bin/pelmora-viewer).
viewer_in() { if [[ -x $1/bin/pelmora-viewer ]]; then echo "$1/bin/pelmora-viewer"; else echo "$1/bin/viewer"; fi; }
commands=(-- "$(viewer_in "$build")" "$file" -- less "$file")
if [[ -n $baseline ]]; then commands+=(-- "$(viewer_in "$baseline")" "$file"); fi
"$build/bench/first_frame_bench" "$runs" "FIRST PAGE" "${commands[@]}"
